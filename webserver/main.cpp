// main.cpp: quorvel-httpd: loads the extension, serves the site, reopens its access log on
// SIGHUP, and shuts down in order on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef QUORVEL_WITH_MIMALLOC
#include <mimalloc.h>
#endif

#include "webserver/extension_module.h"
#include "webserver/extension_request.h"
#include "webserver/http_server.h"
#include "webserver/install_layout.h"
#include "webserver/platform_bridge.h"
#include "webserver/request_thread_pool.h"
#include "webserver/server_log.h"
#include "webserver/server_options.h"

using namespace quorvel::httpd;

namespace {

// The signals only sigwait sees: the stops and the access log's reopening.
sigset_t HandledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// Serves SIGHUPs (log rotation has moved the access log away) until a stop signal comes.
void WaitForStop(AccessLog* accessLog, const std::string& path) {
  const sigset_t signals = HandledSignals();
  int signalNumber = 0;
  while (sigwait(&signals, &signalNumber) == 0 && signalNumber == SIGHUP) {
    if (!accessLog->Reopen())
      LogError("cannot reopen the access log " + path + " (" + std::strerror(errno) + "); it goes on in the old file");
  }
}

std::string AllocatorName() {
#ifdef QUORVEL_WITH_MIMALLOC
  const int v = mi_version();
  return "memory allocator: mimalloc " + std::to_string(v / 100) + "." + std::to_string(v / 10 % 10) + "." +
         std::to_string(v % 10);
#else
  return "memory allocator: the C library's";
#endif
}

// An idle connection gives its input buffer back, but mimalloc returns freed memory to the
// system only after a delay and only when the freeing thread allocates again, which an I/O
// thread of idle connections does not: return it at once.
void ReturnFreedMemoryAtOnce() {
#ifdef QUORVEL_WITH_MIMALLOC
  mi_option_set(mi_option_decommit_delay, 0);
#endif
}

// Every connection needs a descriptor; the usual soft limit of 1024 is far below the
// connection limit, so take what the hard limit allows.
void RaiseDescriptorLimit(size_t connections) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(connections) + 1024;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

int Serve(const ServerOptions& options) {
  RaiseDescriptorLimit(options.maxConnections);
  ReturnFreedMemoryAtOnce();
  AccessLog accessLog;
  if (!accessLog.Open(options.accessLog)) {
    LogError("cannot open the access log " + options.accessLog);
    return 1;
  }
  ExtensionModule module;
  std::string error;
  if (!module.Load(options.extension, &error)) {
    LogError(error);
    return 1;
  }

  ExtensionHost host;
  host.module = &module;
  host.serverToken = CreateServerToken();
  host.completionsOnIoThread = options.extensionCalls == ExtensionCalls::kIoThread;
  RequestThreadPool pool(options.requestThreads);
  host.pool = &pool;

  HttpServer server(options, &accessLog, &host);
  if (!server.Start(&error)) {
    LogError(error);
    pool.Stop();
    module.Unload();
    return 1;
  }
  std::printf("listening on http://%s/\n", server.listenAddress().c_str());
  std::printf("extension: %s\n", module.description().c_str());
  std::fflush(stdout);

  WaitForStop(&accessLog, options.accessLog);

  server.StopAccepting();
  if (!server.WaitForIdle(options.gracePeriod))
    LogError("grace period over with " + std::to_string(host.openSessions.load()) + " session(s) still open");
  server.CloseAllConnections();
  module.Terminate();
  pool.Stop();  // no call into the extension after this
  module.Unload();
  server.Stop();
  CloseServerToken(host.serverToken);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine command =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), InstalledDefaults(OwnExecutable()));
  switch (command.action) {
    case CommandAction::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandAction::kVersion:
      std::printf("%s\n%s\n", kServerSoftware, AllocatorName().c_str());
      return 0;
    case CommandAction::kError:
      std::fprintf(stderr, "quorvel-httpd: %s\n%s", command.error.c_str(), UsageText().c_str());
      return 2;
    case CommandAction::kRun:
      break;
  }
  // Every thread started from here on inherits the mask, so only sigwait sees these signals.
  const sigset_t handled = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return Serve(command.options);
}

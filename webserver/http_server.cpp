// http_server.cpp: the listening sockets and the I/O threads of quorvel-httpd. Each I/O
// thread accepts its own connections on a socket of its own, and sweeps them once a second
// for deadlines.
#include "webserver/http_server.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "webserver/connection.h"
#include "webserver/extension_request.h"
#include "webserver/server_log.h"

namespace quorvel::httpd {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool IsAnyAddress(const asio::ip::address& address) {
  return address.is_v4() ? address.to_v4() == asio::ip::address_v4::any()
                         : address.to_v6() == asio::ip::address_v6::any();
}

// The host name for a server that listens on every address, else the address itself.
std::string DefaultServerName(const asio::ip::address& address) {
  if (IsAnyAddress(address)) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) return name;
  }
  return address.to_string();
}

std::string RealPathOr(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

void Sweep(IoThread* io) {
  io->sweep.expires_after(std::chrono::seconds(1));
  io->sweep.async_wait([io](const error_code& ec) {
    if (ec) return;
    io->now = Clock::now();
    CloseExpiredConnections(io);
    Sweep(io);
  });
}

// Runs the thread's context until it is stopped; a handler that throws is logged, not fatal.
void RunIoThread(IoThread* io) {
  for (;;) {
    try {
      io->context.run();
      return;
    } catch (const std::exception& e) {
      LogError(std::string("I/O thread: ") + e.what());
    }
  }
}

// Opens and binds `socket` to `at`; `v6_only` keeps an IPv6 socket off IPv4, `sharePort` lets
// the other I/O threads bind the same port (SO_REUSEPORT).
error_code BindSocket(tcp::acceptor& socket, const tcp::endpoint& at, bool v6_only, bool sharePort) {
  error_code ec;
  socket.open(at.protocol(), ec);
  if (!ec && v6_only) socket.set_option(asio::ip::v6_only(true), ec);
  if (!ec) socket.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && sharePort) {
    const int on = 1;
    if (setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      ec.assign(errno, boost::system::system_category());
  }
  if (!ec) socket.bind(at, ec);
  return ec;
}

// Every I/O thread listens on the same port, so the kernel deals out the connections and none
// is handed from one thread to another. The port is first bound once without sharing, so that
// a port already served (by another quorvel-httpd too) is an error rather than a silent
// partner; port 0 becomes the free port that this bind was given.
error_code ReservePort(tcp::endpoint* at, bool v6_only, asio::io_context& context) {
  tcp::acceptor probe(context);
  error_code ec = BindSocket(probe, *at, v6_only, false);
  if (!ec) *at = probe.local_endpoint(ec);
  return ec;
}

// Accepted sockets take TCP_NODELAY over from their listener (as Linux copies a listener's
// options), which saves every connection a system call of its own.
error_code OpenListener(tcp::acceptor& listener, const tcp::endpoint& at, bool v6_only) {
  error_code ec = BindSocket(listener, at, v6_only, true);
  if (!ec) listener.set_option(tcp::no_delay(true), ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// How long a listener waits after a failed accept before it tries again, instead of spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// Whether accepting fails on the server's listeners (out of descriptors, say): every I/O
// thread's listener meets the same shortage, and while it lasts it is told once, not at each retry.
class AcceptTrouble {
 public:
  void Failed(const error_code& ec) {
    if (!failing_.exchange(true))
      LogError("accept failed: " + ec.message() + "; retrying every " + std::to_string(kAcceptRetry.count()) + " ms");
  }
  void Accepted() {
    if (failing_.load(std::memory_order_relaxed) && failing_.exchange(false)) LogError("accepting again");
  }

 private:
  std::atomic<bool> failing_{false};
};

// One listening socket of one I/O thread, with the timer that paces it after a failed accept.
struct Listener {
  Listener(IoThread* thread, ServerCore* server, AcceptTrouble* acceptTrouble)
      : io(thread), core(server), trouble(acceptTrouble), acceptor(thread->context), retry(thread->context) {}

  IoThread* const io;
  ServerCore* const core;
  AcceptTrouble* const trouble;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  tcp::endpoint peer;   // filled in by each accept
  tcp::endpoint local;  // the listener's own address, unless it listens on every address

  void Accept() {
    acceptor.async_accept(io->context, peer, [this](const error_code& ec, ClientSocket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) return RetryLater(ec);
      trouble->Accepted();
      if (core->connections.fetch_add(1) >= core->options.maxConnections) {
        core->connections.fetch_sub(1);
        error_code ignored;
        socket.close(ignored);
      } else {
        error_code ignored;
        const tcp::endpoint here = IsAnyAddress(local.address()) ? socket.local_endpoint(ignored) : local;
        StartConnection(core, io, std::move(socket), peer, here);
      }
      Accept();
    });
  }

  // Out of descriptors and the like.
  void RetryLater(const error_code& ec) {
    trouble->Failed(ec);
    retry.expires_after(kAcceptRetry);
    retry.async_wait([this](const error_code& e) {
      if (!e && acceptor.is_open()) Accept();
    });
  }

  // On the listener's own thread.
  void Close() {
    error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
  }
};

}  // namespace

struct HttpServer::Impl {
  Impl(const ServerOptions& options, AccessLog* accessLog, ExtensionHost* host) : core(options, host) {
    core.settings.scriptMap = options.scriptMap;
    core.settings.accessLog = accessLog;
  }

  ServerCore core;
  AcceptTrouble acceptTrouble;
  std::vector<std::unique_ptr<IoThread>> threads;
  std::vector<std::unique_ptr<Listener>> listeners;
  bool running = false;
  tcp::endpoint endpoint;

  bool Listen(std::string* error);
  // A listener on `at` for every I/O thread; the first error stops it.
  error_code ListenOnEveryThread(const tcp::endpoint& at, bool v6_only);
  void DescribeSite();
  void StartThreads();

  // Beside 127.0.0.1, the same port on ::1, best effort: "localhost" resolves to ::1 first on
  // many machines, and a machine without IPv6 keeps the IPv4 listeners alone.
  void ListenOnIpv6Loopback() {
    if (endpoint.address() != asio::ip::address_v4::loopback()) return;
    const size_t ipv4Listeners = listeners.size();
    if (ListenOnEveryThread(tcp::endpoint(asio::ip::address_v6::loopback(), endpoint.port()), true))
      listeners.resize(ipv4Listeners);
  }

  template <class F>
  void OnEveryThread(F f) {
    for (auto& t : threads) asio::post(t->context, [io = t.get(), f] { f(io); });
  }
};

error_code HttpServer::Impl::ListenOnEveryThread(const tcp::endpoint& at, bool v6_only) {
  tcp::endpoint bound = at;
  if (const error_code ec = ReservePort(&bound, v6_only, threads.front()->context)) return ec;
  for (auto& t : threads) {
    auto listener = std::make_unique<Listener>(t.get(), &core, &acceptTrouble);
    if (const error_code ec = OpenListener(listener->acceptor, bound, v6_only)) return ec;
    listener->local = bound;
    listeners.push_back(std::move(listener));
  }
  return {};
}

bool HttpServer::Impl::Listen(std::string* error) {
  const ServerOptions& options = core.options;
  error_code ec;
  tcp::resolver resolver(threads.front()->context);
  const auto results = resolver.resolve(options.listenHost, std::to_string(options.listenPort),
                                        tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    *error = "cannot resolve " + options.listenHost + ": " + ec.message();
    return false;
  }
  ec = ListenOnEveryThread(results.begin()->endpoint(), false);
  if (ec) {
    *error = "cannot listen on " + options.listenHost + ":" + std::to_string(options.listenPort) + ": " +
             ec.message();
    return false;
  }
  endpoint = listeners.front()->acceptor.local_endpoint();
  ListenOnIpv6Loopback();
  return true;
}

void HttpServer::Impl::DescribeSite() {
  SiteInfo& site = core.settings.site;
  site.root = RealPathOr(core.options.root);
  site.port = core.options.serverPort != 0 ? core.options.serverPort : endpoint.port();
  site.https = core.options.https;
  site.localHost = endpoint.address().to_string();
  site.serverName = core.options.serverName;
  if (site.serverName.empty()) site.serverName = DefaultServerName(endpoint.address());
}

void HttpServer::Impl::StartThreads() {
  for (auto& t : threads) {
    IoThread* io = t.get();
    Sweep(io);
    io->thread = std::thread([io] { RunIoThread(io); });
  }
}

HttpServer::HttpServer(const ServerOptions& options, AccessLog* accessLog, ExtensionHost* host)
    : impl_(std::make_unique<Impl>(options, accessLog, host)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string* error) {
  const ServerOptions& options = impl_->core.options;
  if (!impl_->core.files.Open(options.root, options.indexNames)) {
    *error = "cannot open the site folder " + options.root;
    return false;
  }
  unsigned count = options.ioThreads;
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < count; ++i) impl_->threads.push_back(std::make_unique<IoThread>());

  if (!impl_->Listen(error)) return false;
  impl_->DescribeSite();
  for (auto& listener : impl_->listeners) listener->Accept();
  impl_->running = true;
  impl_->StartThreads();
  return true;
}

std::string HttpServer::listenAddress() const {
  const auto address = impl_->endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(impl_->endpoint.port());
}

void HttpServer::StopAccepting() {
  impl_->core.stopping.store(true);
  for (auto& listener : impl_->listeners)
    asio::post(listener->io->context, [l = listener.get()] { l->Close(); });
  impl_->OnEveryThread([](IoThread* io) { CloseIdleConnections(io); });
}

bool HttpServer::WaitForIdle(std::chrono::milliseconds grace) {
  const auto until = Clock::now() + grace;
  while (Clock::now() < until) {
    if (impl_->core.activeRequests.load() == 0 && impl_->core.host->openSessions.load() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void HttpServer::CloseAllConnections() {
  if (!impl_->running) return;
  std::atomic<size_t> pending{impl_->threads.size()};
  impl_->OnEveryThread([&pending](IoThread* io) {
    CloseConnections(io);
    pending.fetch_sub(1);
  });
  while (pending.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void HttpServer::Stop() {
  if (!impl_->running) return;
  impl_->running = false;
  CloseAllConnections();
  impl_->OnEveryThread([](IoThread* io) {
    io->sweep.cancel();
    io->work.reset();
    io->context.stop();
  });
  for (auto& t : impl_->threads)
    if (t->thread.joinable()) t->thread.join();
  impl_->listeners.clear();
  if (impl_->core.host->openSessions.load() != 0) {
    // Sessions the extension never ended still hold their connections, whose sockets need
    // their I/O context: keep the contexts for the rest of the process.
    static auto* abandoned = new std::vector<std::unique_ptr<IoThread>>;
    for (auto& t : impl_->threads) abandoned->push_back(std::move(t));
  }
  impl_->threads.clear();
}

}  // namespace quorvel::httpd
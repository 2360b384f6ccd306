// server_options.h: the settings of quorvel-httpd and their command-line parser.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::httpd {

// Where HttpExtensionProc runs: directly on the connection's I/O thread (one thread hand-off
// less per request; right for extensions that return at once, as QuorvelIsapi does, which
// queues the request for its own pool; while it runs, the other connections of that I/O thread
// wait) or on a request thread (an extension may block there without holding up any connection).
enum class ExtensionCalls { kRequestThreads, kIoThread };

struct ServerOptions {
  std::string root;                 // site folder served
  std::string extension;            // extension library loaded at start-up
  std::string listenHost = "127.0.0.1";
  uint16_t listenPort = 8080;       // 0: any free port
  std::vector<std::string> scriptMap = {".dll", ".srf"};
  unsigned ioThreads = 0;           // 0: one per processor, at most 8
  unsigned requestThreads = 8;      // threads for completion callbacks (and calls, see above)
  std::string accessLog;            // empty: none; "-": stdout
  std::string serverName;           // empty: derived from the listen address
  uint16_t serverPort = 0;          // SERVER_PORT the extension sees; 0: the port listened on
  bool https = false;               // clients reach the server through a TLS terminator
  std::vector<std::string> indexNames = {"index.html"};   // served for a folder's path, first found

  size_t maxHeadBytes = 16 * 1024;
  size_t maxUrlBytes = 8 * 1024;
  uint64_t maxBodyBytes = 16 * 1024 * 1024;
  size_t maxConnections = 10000;
  std::chrono::milliseconds headTimeout{30'000};
  std::chrono::milliseconds idleTimeout{120'000};
  std::chrono::milliseconds sessionTimeout{300'000};
  std::chrono::milliseconds gracePeriod{10'000};
  size_t writeQueueBytes = 256 * 1024;    // queued output beyond which a synchronous write waits
  ExtensionCalls extensionCalls = ExtensionCalls::kIoThread;
};

// What the command line asked for.
enum class CommandAction { kRun, kHelp, kVersion, kError };

struct ParsedCommandLine {
  CommandAction action = CommandAction::kRun;
  ServerOptions options;
  std::string error;  // for kError: what was wrong, one line
};

// Options not given keep their value in `defaults`.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const ServerOptions& defaults = {});

// The text printed by --help.
std::string UsageText();

constexpr const char* kServerSoftware = "quorvel-httpd/1.0.0";

}  // namespace quorvel::httpd

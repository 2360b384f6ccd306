// connection_fuzzer.cpp: arbitrary bytes as everything one client sends to quorvel-httpd,
// through the real connection code on a real I/O context over a socket pair: head framing,
// request targets, static files, length and chunked bodies, pipelining, the server's errors.
// Each input is sent twice, once in one write and once split into writes as its first byte
// picks, and both must get the same sequence of response statuses. Script paths go to a small
// extension that reads the whole body. Once the client has sent everything and shut its side,
// the server must close the connection with no request, session or connection left counted.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/connection.h"
#include "webserver/extension_module.h"
#include "webserver/extension_request.h"
#include "webserver/file_descriptor.h"
#include "webserver/request_thread_pool.h"
#include "webserver/server_log.h"

namespace quorvel::httpd {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "connection fuzzer: %s\n", what);
  std::abort();
}

// The site: a page, a file large enough to go out with sendfile, a folder, a script path and
// a link that leaves the root.
class SiteFolder {
 public:
  SiteFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make the site folder");
    root_ = pattern;
    Write("index.html", "<html><body>Quorvel</body></html>\n");
    Write("big.bin", std::string(100 * 1024, 'b'));
    std::filesystem::create_directories(root_ / "docs");
    Write("docs/a.txt", "a\n");
    std::filesystem::create_directories(root_ / "bin");
    Write("bin/Quorvel.dll", "not a library\n");
    std::filesystem::create_directory_symlink("..", root_ / "out");
  }
  ~SiteFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  SiteFolder(const SiteFolder&) = delete;
  SiteFolder& operator=(const SiteFolder&) = delete;

  std::string path() const { return root_.string(); }

 private:
  void Write(const char* name, const std::string& text) const { std::ofstream(root_ / name) << text; }

  std::filesystem::path root_;
};

// Small limits, so that short inputs reach every refusal; a synchronous read that finds no
// input waiting times out at once instead of blocking the only thread.
ServerOptions FuzzOptions() {
  ServerOptions options;
  options.maxHeadBytes = 2048;
  options.maxUrlBytes = 512;
  options.maxBodyBytes = 4096;
  options.sessionTimeout = std::chrono::milliseconds(0);
  options.extensionCalls = ExtensionCalls::kIoThread;
  return options;
}

// One server for the whole run; each input is one connection of it.
struct Server {
  SiteFolder site;
  const ServerOptions options = FuzzOptions();
  AccessLog accessLog;
  ExtensionModule module;
  RequestThreadPool pool{1};
  ExtensionHost host;
  ServerCore core{options, &host};
  IoThread io;

  Server() {
    std::string error;
    if (!module.Load(QUORVEL_FUZZ_EXTENSION, &error)) Fail(error.c_str());
    if (!core.files.Open(site.path())) Fail("cannot open the site folder");
    if (!accessLog.Open("/dev/null")) Fail("cannot open the access log");
    host.module = &module;
    host.pool = &pool;
    core.settings.accessLog = &accessLog;
    core.settings.site = SiteInfo{site.path(), "fuzz.example", 8080, "127.0.0.1"};
    core.settings.scriptMap = options.scriptMap;
    host.completionsOnIoThread = true;
  }
};

// The status codes of the responses in what the server sends, read as it arrives. "100
// Continue" is left out: whether the server asks for a body depends on whether it has come.
class StatusList {
 public:
  void Feed(const char* data, size_t size) {
    pending_.append(data, size);
    size_t at = 0, consumed = 0;
    for (;;) {
      const size_t found = pending_.find(kMarker, at);
      if (found == std::string::npos) {
        consumed = std::max(at, pending_.size() - std::min(pending_.size(), kMarker.size() - 1));
        break;
      }
      if (found + kMarker.size() + 3 > pending_.size()) {  // the code is still to come
        consumed = found;
        break;
      }
      const std::string code = pending_.substr(found + kMarker.size(), 3);
      if (code != "100") codes_.push_back(code);
      at = found + kMarker.size() + 3;
    }
    pending_.erase(0, consumed);
  }

  const std::vector<std::string>& codes() const { return codes_; }

 private:
  static constexpr std::string_view kMarker = "HTTP/1.1 ";
  std::string pending_;
  std::vector<std::string> codes_;
};

// The client's end of the socket pair: writes the input and reads the answers (shown on
// stderr with QUORVEL_FUZZ_ANSWERS set, for looking into a reproducer).
class Client {
 public:
  explicit Client(int fd) : fd_(fd), show_(std::getenv("QUORVEL_FUZZ_ANSWERS") != nullptr) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  // False once the server no longer takes bytes.
  bool Send(const uint8_t* data, size_t size, IoThread* io) {
    while (size > 0) {
      const ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN || !Pump(io)) return false;  // full, and the server takes nothing
    }
    return true;
  }

  // Runs what is ready on the I/O thread and reads the answers, until neither moves; true
  // when anything moved.
  bool Pump(IoThread* io) {
    bool moved = false;
    for (int round = 0; round < 10'000; ++round) {
      const bool ran = io->context.poll() != 0;
      const bool read = Drain();
      if (!ran && !read) return moved;
      moved = true;
    }
    Fail("the server never settled");
  }

  void ShutSending() { ::shutdown(fd_.get(), SHUT_WR); }
  const StatusList& statuses() const { return statuses_; }

 private:
  bool Drain() {
    bool read = false;
    char buffer[64 * 1024];
    for (ssize_t n; (n = ::recv(fd_.get(), buffer, sizeof buffer, 0)) > 0;) {
      if (show_) std::fwrite(buffer, 1, static_cast<size_t>(n), stderr);
      statuses_.Feed(buffer, static_cast<size_t>(n));
      read = true;
    }
    return read;
  }

  FileDescriptor fd_;
  const bool show_;
  StatusList statuses_;
};

// Sizes of the client's writes: the first byte of the input picks a pattern. The last of at
// most kMaxWrites carries the rest, so that long inputs in small pieces stay quick.
constexpr size_t kMaxWrites = 64;

size_t PieceSize(uint8_t pattern, size_t index) {
  static constexpr size_t kPieces[] = {1, 2, 3, 7, 16, 61, 512, 1 << 20};
  if (index + 1 == kMaxWrites) return SIZE_MAX;
  return kPieces[(pattern + (pattern & 0x80 ? index : 0)) & 7];
}

std::string Text(const std::vector<std::string>& codes) {
  std::string text;
  for (const std::string& code : codes) text += code + " ";
  return text;
}

// One connection that sends `request` (in one write unless `split`) and the status codes of
// what it got back.
std::vector<std::string> Exchange(Server& server, uint8_t pattern, std::string_view request, bool split) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) Fail("no socket pair");
  Client client(ends[0]);
  IoThread* io = &server.io;
  ClientSocket socket(io->context);
  socket.assign(tcp::v4(), ends[1]);
  io->now = Clock::now();
  server.core.connections.fetch_add(1);  // as the accept counts it
  const tcp::endpoint peer(asio::ip::make_address_v4("127.0.0.1"), 40000);
  const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 8080);
  StartConnection(&server.core, io, std::move(socket), peer, local);

  const auto* next = reinterpret_cast<const uint8_t*>(request.data());
  size_t left = request.size();
  for (size_t index = 0; left > 0; ++index) {
    const size_t piece = split ? std::min(left, PieceSize(pattern, index)) : left;
    client.Pump(io);
    if (!client.Send(next, piece, io)) break;
    next += piece;
    left -= piece;
  }
  client.ShutSending();

  const auto giveUp = Clock::now() + std::chrono::seconds(5);
  while (!io->connections.empty()) {
    if (Clock::now() > giveUp) Fail("the connection stayed open after the client had finished");
    io->context.run_one_for(std::chrono::milliseconds(10));
    client.Pump(io);
  }
  client.Pump(io);
  if (server.core.connections.load() != 0) Fail("a closed connection is still counted");
  if (server.core.activeRequests.load() != 0) Fail("a request is still counted as active");
  if (server.host.openSessions.load() != 0) Fail("an extension session was never ended");
  return client.statuses().codes();
}

// The server's refusals of a request it cannot frame (it closes the connection after them).
bool IsRefusal(const std::string& code) {
  return code == "400" || code == "413" || code == "414" || code == "431" || code == "501" || code == "505";
}

// Whether the split run's answers agree with those to the same bytes in one write. A head
// with more than one fault may be refused for either; and Beast refuses a malformed request
// line at once when more of its head comes with it, but only once the head is complete when
// the line comes alone, so a client that stops before then gets the refusal or nothing.
bool Agree(const std::vector<std::string>& whole, const std::vector<std::string>& split) {
  const auto same = [](const std::string& a, const std::string& b) {
    return a == b || (IsRefusal(a) && IsRefusal(b));
  };
  if (whole.size() == split.size()) return std::equal(whole.begin(), whole.end(), split.begin(), same);
  return whole.size() == split.size() + 1 && IsRefusal(whole.back()) &&
         std::equal(split.begin(), split.end(), whole.begin(), same);
}

void CheckExchanges(Server& server, const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> whole = Exchange(server, data[0], request, false);
  const std::vector<std::string> split = Exchange(server, data[0], request, true);
  // A synchronous read on the only thread cannot wait for the rest of a split body.
  if (request.find("sync") != std::string_view::npos || Agree(whole, split)) return;
  std::fprintf(stderr, "in one write: %s\nsplit: %s\n", Text(whole).c_str(), Text(split).c_str());
  Fail("the answers depend on how the request was split into writes");
}

}  // namespace
}  // namespace quorvel::httpd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorvel::httpd::Server server;
  quorvel::httpd::CheckExchanges(server, data, size);
  return 0;
}

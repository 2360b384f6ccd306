// httpd_fixture.h: helpers of the end-to-end tests: a temporary site, the real quorvel-httpd
// process on a free port, and a raw HTTP client over a socket that shows every byte.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::httpd::testing {

// A folder with site/ (the root served) and files beside it that must never be served.
class TempSite {
 public:
  TempSite();
  ~TempSite();
  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path site() const { return base_ / "site"; }
  void Write(const std::string& relative, const std::string& content) const;  // relative to base
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path base_;
};

struct RunningServer {
  pid_t pid = -1;
  int port = 0;
  std::string firstLine;
};

class HttpdProcess {
 public:
  // `extension` is the extension Start gives the server.
  explicit HttpdProcess(std::string extension) : extension_(std::move(extension)) {}
  ~HttpdProcess();  // kills a server still running

  // Starts quorvel-httpd with --root, --extension, --listen 127.0.0.1:0 and `extra`
  // arguments. Waits (bounded) for its first line.
  bool Start(const TempSite& site, const std::vector<std::string>& extra = {},
             const std::vector<std::string>& env = {});
  // Runs it with exactly `args` and waits for it to exit; its exit code (or -1 on time-out).
  int RunToExit(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* out,
                std::string* err);
  // Sends `signal` and waits for the exit; its exit code, or -1 when it did not end in time.
  int Stop(int signal, std::chrono::milliseconds wait = std::chrono::seconds(20));

  int port() const { return server_.port; }
  pid_t pid() const { return server_.pid; }
  const std::string& firstLine() const { return server_.firstLine; }
  std::string Stderr() const;
  std::string Stdout();  // what followed the first line so far

 private:
  std::string extension_;
  RunningServer server_;
  int stdoutFd_ = -1;
  std::thread stdoutReader_;   // keeps the pipe drained so the server never blocks on it
  std::mutex stdoutMutex_;
  std::string stdoutRest_;
  std::string stderrPath_;
};

struct HttpResponse {
  int status = 0;
  std::string head;                           // status line and header lines
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;                           // de-chunked
  std::string raw;                            // every byte read for this response
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const;
};

// A raw client connection to 127.0.0.1:`port`. Every read and write is bounded by `timeout`.
class RawConnection {
 public:
  explicit RawConnection(int port);
  // With a receive buffer of `receiveBuffer` bytes, set before the connect so that it bounds
  // the window the server sees.
  RawConnection(int port, int receiveBuffer);
  ~RawConnection();
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads one response (framed by Content-Length, chunks or close). False on time-out or when
  // the connection closed before a complete response.
  bool ReadResponse(HttpResponse* response, bool headRequest = false);
  // True once the bytes read so far hold `text` (they stay for ReadResponse); false on time-out.
  bool WaitFor(const std::string& text);
  // True when the server closes the connection (reads EOF) within the time-out.
  bool ClosedByServer();
  // True when the server reset the connection, before or after its orderly close.
  bool ResetByServer() const;
  // Everything until the server closes (or the time-out).
  std::string ReadUntilClose();
  // TCP segments with data that arrived on this connection so far (-1 when unknown).
  int DataSegmentsReceived() const;
  void Close();
  // Stops sending (a half close) and goes on reading.
  void ShutdownSend();
  // Closes with SO_LINGER 0: the server sees a reset instead of an orderly close.
  void Reset();
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds readPause{0};   // slept before every read, for a slow reader

 private:
  bool Fill();  // reads more into buffer_; false on EOF, error or time-out
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
  bool reset_ = false;
};

// One request on a new connection, one response.
HttpResponse Fetch(int port, const std::string& request, bool headRequest = false);

// "GET <target> HTTP/1.1" with Host and the given extra header lines.
std::string Get(const std::string& target, const std::string& extraHeaders = "");

}  // namespace quorvel::httpd::testing

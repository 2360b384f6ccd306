// httpd_fixture.cpp: process control and a raw HTTP client for the end-to-end tests.
#include "tests/httpd/httpd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // its tcp_info has the segment counts
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvel::httpd::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The cast to unsigned char matters because std::tolower is undefined for a negative value, which
// a plain char above 127 can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The environment of this process with `overrides` ("NAME=value") put in or replaced.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  auto overridden = [&](std::string_view entry) {
    // Names are compared whole, up to the '=': an override "PATH=/x" drops the inherited PATH
    // entry but leaves PATH_INFO alone.
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string& o : overrides)
      if (std::string_view(o).substr(0, o.find('=')) == name) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) result.emplace_back(*e);
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

// The result points into `strings`, which must outlive it and stay unmodified until the exec. The
// closing null is how execve finds the end of the list.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the server binary with stdout on a pipe and stderr in a file. Everything the child
// needs is built before the fork: between fork and exec it only makes system calls, since
// another thread of the test may hold the allocator's lock at the moment of the fork.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* stdoutFd,
            const std::string& stderrPath) {
  std::vector<std::string> argvStrings = {QUORVEL_HTTPD_BINARY};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = EnvironmentWith(env);
  const std::vector<char*> argv = PointersTo(argvStrings);
  const std::vector<char*> envp = PointersTo(envStrings);
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of other children. A stray copy of the write end would hold
  // back end of file for the reader after the server exits. dup2 gives descriptor 1 without that
  // flag, so stdout survives the exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test killed by its time-out must not leave a server running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come. A changed parent pid
    // shows that case, and the child leaves at once.
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], 1);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err >= 0) dup2(err, 2);
    execve(QUORVEL_HTTPD_BINARY, argv.data(), envp.data());
    // Reached if execve fails. The caller of Spawn still gets a valid pid and learns of the
    // failure as exit code 127.
    _exit(127);
  }
  // The parent gives up its copy of the write end, or its reads would never reach end of file.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return -1;
  }
  *stdoutFd = pipe_fds[0];
  return pid;
}

// Reads one byte at a time so that nothing after the newline is consumed; Start leaves that output
// to its reader thread. The timeout covers the whole line, and end of file before a newline gives
// false.
bool ReadLine(int fd, std::string* line, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  line->clear();
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // In the last millisecond `left` rounds down to 0, which would make poll return at once and
    // the loop spin, so the wait is at least 1 ms.
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
  return false;
}

// Reaps the child and returns its exit code, or 128 plus the signal number if a signal ended it:
// SIGKILL (9) gives 137. A child still running after `wait` gives -1 and is not reaped.
int WaitForExit(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string Slurp(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

}  // namespace

TempSite::TempSite() {
  char pattern[] = "/tmp/quorvel_httpd_test_XXXXXX";
  base_ = mkdtemp(pattern);
  fs::create_directories(base_ / "site");
}

TempSite::~TempSite() {
  // With an error_code, remove_all reports failures there instead of throwing filesystem errors
  // out of the destructor.
  std::error_code ec;
  fs::remove_all(base_, ec);
}

// Paths are relative to the base directory, so a file for the site is written as "site/a.txt".
// Missing parent directories are created.
void TempSite::Write(const std::string& relative, const std::string& content) const {
  fs::create_directories((base_ / relative).parent_path());
  std::ofstream(base_ / relative, std::ios::binary) << content;
}

std::string TempSite::Read(const std::string& relative) const {
  std::ifstream in(base_ / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The order matters: the kill ends the pipe, which lets the reader thread finish, and the join
// comes before the close so that the thread cannot read from a closed descriptor.
HttpdProcess::~HttpdProcess() {
  if (server_.pid > 0) {
    kill(server_.pid, SIGKILL);
    WaitForExit(server_.pid, std::chrono::seconds(5));
  }
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (stdoutFd_ >= 0) close(stdoutFd_);
  if (!stderrPath_.empty()) unlink(stderrPath_.c_str());
}

std::string HttpdProcess::Stdout() {
  std::lock_guard<std::mutex> lock(stdoutMutex_);
  return stdoutRest_;
}

bool HttpdProcess::Start(const TempSite& site, const std::vector<std::string>& extra,
                         const std::vector<std::string>& env) {
  std::vector<std::string> args = {"--root", site.site().string(), "--extension", extension_,
                                   "--listen", "127.0.0.1:0"};
  args.insert(args.end(), extra.begin(), extra.end());
  stderrPath_ = (site.base() / "httpd.stderr").string();
  server_.pid = Spawn(args, env, &stdoutFd_, stderrPath_);
  if (server_.pid <= 0) return false;
  if (!ReadLine(stdoutFd_, &server_.firstLine, std::chrono::seconds(20))) return false;
  const std::string prefix = "listening on http://127.0.0.1:";
  if (server_.firstLine.rfind(prefix, 0) != 0) return false;
  server_.port = std::atoi(server_.firstLine.c_str() + prefix.size());
  // Draining stdout for the server's whole life keeps it from blocking on a full pipe. The thread
  // holds `this`, so the object must stay in place until the join.
  stdoutReader_ = std::thread([this] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(stdoutFd_, buffer, sizeof buffer)) > 0) {
      std::lock_guard<std::mutex> lock(stdoutMutex_);
      stdoutRest_.append(buffer, static_cast<size_t>(n));
    }
  });
  return server_.port > 0;
}

int HttpdProcess::RunToExit(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            std::string* out, std::string* err) {
  char pattern[] = "/tmp/quorvel_httpd_stderr_XXXXXX";
  const int tmp = mkstemp(pattern);
  // mkstemp is used to reserve a unique name; the child opens the file again by that name.
  close(tmp);
  int fd = -1;
  const pid_t pid = Spawn(args, env, &fd, pattern);
  if (pid <= 0) {
    unlink(pattern);
    return -1;
  }
  const int code = WaitForExit(pid, std::chrono::seconds(20));
  // After a time-out the child is killed and reaped, which closes its end of the pipe so Slurp can
  // finish. The output so far is still handed back, with -1 as the result.
  if (code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  *out = Slurp(fd);
  close(fd);
  std::ifstream in(pattern);
  std::stringstream s;
  s << in.rdbuf();
  *err = s.str();
  unlink(pattern);
  return code;
}

// Returns what WaitForExit gives, or -1 if there is no server or it is still running. In the
// latter case the pid is kept, so Stop can be called again with a stronger signal.
int HttpdProcess::Stop(int signal, std::chrono::milliseconds wait) {
  if (server_.pid <= 0) return -1;
  kill(server_.pid, signal);
  const int code = WaitForExit(server_.pid, wait);
  if (code >= 0) {
    // The pid has been reaped and may be reused, so the destructor must not signal it.
    server_.pid = -1;
    if (stdoutReader_.joinable()) stdoutReader_.join();    // the pipe ends with the process
  }
  return code;
}

std::string HttpdProcess::Stderr() const {
  std::ifstream in(stderrPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ReadResponse stores names in lower case, so the lookup ignores case. A missing header and an
// empty one both give an empty string.
std::string HttpResponse::header(const std::string& name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

RawConnection::RawConnection(int port) : RawConnection(port, 0) {}

RawConnection::RawConnection(int port, int receiveBuffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The size is set before connect because the TCP window scale is settled in the handshake.
  if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Ends the sending side alone: the server sees end of stream while its response can still be read.
void RawConnection::ShutdownSend() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void RawConnection::Reset() {
  // Linger switched on with a time of zero makes close send a reset instead of the normal end of
  // stream.
  const linger abort{1, 0};
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

bool RawConnection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;  // the server stopped reading
    // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would kill
    // the test. MSG_DONTWAIT leaves the waiting to poll, so the timeout applies to each wait, not
    // to the whole send.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appends one receive to buffer_. False means a timeout, end of stream or an error; eof_ is set
// for the last two but not for a timeout, which is how callers tell them apart.
bool RawConnection::Fill() {
  if (eof_ || fd_ < 0) return false;
  if (readPause.count() > 0) std::this_thread::sleep_for(readPause);
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[16384];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    reset_ = n < 0 && errno == ECONNRESET;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Takes one response off the front of buffer_ and leaves later bytes for the next call, so
// pipelined responses can be read in turn. On failure buffer_ keeps what has arrived. headRequest
// is needed because a HEAD response may announce a length without sending a body.
bool RawConnection::ReadResponse(HttpResponse* r, bool headRequest) {
  *r = HttpResponse{};
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill()) return false;
  // The head keeps the line end of its last header; the body starts 4 bytes after `end`, past the
  // blank line.
  r->head = buffer_.substr(0, end + 2);
  size_t pos = end + 4;
  std::istringstream lines(r->head);
  std::string line;
  std::getline(lines, line);
  // "HTTP/1.1 200" is 12 characters long, with the status code at offset 9.
  if (line.size() < 12) return false;
  r->status = std::atoi(line.c_str() + 9);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header overwrites the earlier one, so the last value counts.
    r->headers[Lower(line.substr(0, colon))] = value;
  }
  const bool noBody = headRequest || r->status == 204 || r->status == 304 || r->status / 100 == 1;
  if (noBody) {
  } else if (Lower(r->header("Transfer-Encoding")) == "chunked") {
    for (;;) {
      size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n", pos)) == std::string::npos)
        if (!Fill()) return false;
      const size_t size = std::stoul(buffer_.substr(pos, lineEnd - pos), nullptr, 16);
      pos = lineEnd + 2;
      // The extra 2 bytes are the line end after the chunk data. For "5\r\nhello\r\n" at position
      // 0, the data starts at 3, 10 bytes must be there, and the next chunk starts at 10.
      while (buffer_.size() < pos + size + 2)
        if (!Fill()) return false;
      r->body += buffer_.substr(pos, size);
      pos += size + 2;
      if (size == 0) break;
    }
  } else if (r->has("content-length")) {
    const size_t size = std::stoul(r->header("Content-Length"));
    while (buffer_.size() < pos + size)
      if (!Fill()) return false;
    r->body = buffer_.substr(pos, size);
    pos += size;
  } else {
    // Without a length the body runs until the connection ends. A timeout also stops this loop, so
    // eof_ decides whether the body is complete.
    while (Fill()) {
    }
    if (!eof_) return false;
    r->body = buffer_.substr(pos);
    pos = buffer_.size();
  }
  r->raw = buffer_.substr(0, pos);
  buffer_.erase(0, pos);
  return true;
}

// Searches without consuming, so the text may arrive split over several receives and a later
// ReadResponse still sees it.
bool RawConnection::WaitFor(const std::string& text) {
  while (buffer_.find(text) == std::string::npos)
    if (!Fill()) return false;
  return true;
}

// Data that arrives meanwhile is kept in buffer_. A server that stays silent past the timeout
// gives false.
bool RawConnection::ClosedByServer() {
  while (Fill()) {
  }
  return eof_;
}

bool RawConnection::ResetByServer() const {
  if (reset_) return true;
  // A reset after the server's end of stream is not reported by a read, only as the socket's error.
  int error = 0;
  // Reading SO_ERROR also clears it, so a reset found this way is reported once.
  socklen_t size = sizeof error;
  return fd_ >= 0 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && (error == ECONNRESET || error == EPIPE);
}

int RawConnection::DataSegmentsReceived() const {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  return static_cast<int>(info.tcpi_data_segs_in);
}

std::string RawConnection::ReadUntilClose() {
  while (Fill()) {
  }
  std::string all = std::move(buffer_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  buffer_.clear();
  return all;
}

// Uses a new connection that closes on return. Failures are not reported separately: the caller
// gets the response as far as it was filled in.
HttpResponse Fetch(int port, const std::string& request, bool headRequest) {
  RawConnection c(port);
  HttpResponse r;
  if (c.ok() && c.Send(request)) c.ReadResponse(&r, headRequest);
  return r;
}

// extraHeaders must end each header with its own line end, as in "Range: bytes=0-4\r\n", because
// the last "\r\n" here is the blank line that closes the head.
std::string Get(const std::string& target, const std::string& extraHeaders) {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extraHeaders + "\r\n";
}

}  // namespace quorvel::httpd::testing

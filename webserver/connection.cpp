// connection.cpp: one client connection: reading and framing requests, answering static
// files and the server's own errors, and carrying the output of extension sessions.
#include "webserver/connection.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webserver/extension_channel.h"
#include "webserver/extension_request.h"
#include "webserver/file_descriptor.h"
#include "webserver/request_parser.h"
#include "webserver/request_thread_pool.h"
#include "webserver/response_head.h"
#include "webserver/server_log.h"

namespace quorvel::httpd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kPreloadLimit = 48 * 1024;
constexpr size_t kMinReadBuffer = 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

DWORD Win32ErrorOf(const error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor)
    return ERROR_NETNAME_DELETED;
  return ERROR_GEN_FAILURE;
}

// One piece of queued output of a session, or the marker of its end.
struct OutputItem {
  std::string bytes;
  FileDescriptor file;
  uint64_t offset = 0, length = 0;
  std::string tail;
  IoDone done;
  uint64_t total = 0;  // what the item carries, reported to `done` once it is out
  bool end_session = false;
  bool keep = false;
  enum class Stage { kBytes, kFile, kTail, kDone } stage = Stage::kBytes;

  bool gatherable() const { return !end_session && !file.valid() && stage == Stage::kBytes; }
  void NextStage() { stage = static_cast<Stage>(static_cast<int>(stage) + 1); }
  bool HasFilePart() const { return file.valid() && length > 0 && stage <= Stage::kFile; }
  bool empty() const { return bytes.empty() && !file.valid() && tail.empty() && !done && !end_session; }
  size_t memory_bytes() const { return bytes.size() + tail.size(); }
};

// Buffers of one gathered write: enough for a response's head, body pieces and chunk framing.
constexpr size_t kMaxGathered = 64;

}  // namespace

// Reads the requests of one client in turn, answers static files and errors itself and hands
// script paths to the extension; as a session's channel it sends the session's output in order.
class Connection : public ExtensionChannel, public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore* core, IoThread* io, tcp::socket socket)
      : core_(core), io_(io), socket_(std::move(socket)),
        in_capacity_(std::max(kMinReadBuffer, core->options.max_head_bytes + core->options.max_url_bytes + 1024)),
        in_(std::make_unique_for_overwrite<char[]>(in_capacity_)) {}

  void Start(const tcp::endpoint& peer, const tcp::endpoint& local) {
    io_->connections.push_front(shared_from_this());
    position_ = io_->connections.begin();
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.native_non_blocking(true, ec);
    remote_addr_ = peer.address().to_string();
    remote_port_ = peer.port();
    local_addr_ = local.address().to_string();
    local_port_ = local.port();
    StartRequest();
  }

  void OnDeadline(Clock::time_point now) {
    if (!closed_ && now >= deadline_) CloseNow();
  }

  void CloseIfIdle() {
    if (state_ == State::kIdle && in_begin_ == in_end_) CloseNow();
  }

  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    SetActive(false);
    AllowDirectWrites(false);  // no session thread writes to the socket past this point
    error_code ec;
    if (state_ != State::kClosing) socket_.shutdown(tcp::socket::shutdown_both, ec);  // else done
    socket_.close(ec);
    core_->connections.fetch_sub(1);
    MarkFailed(ERROR_NETNAME_DELETED);
    auto self = shared_from_this();  // the list may hold the last reference
    io_->connections.erase(position_);
    if (body_read_) FinishBodyRead(ERROR_NETNAME_DELETED);
    WriteNext();  // fails what is still queued, now or when the writer's write comes back
  }

  // ---- ExtensionChannel, called from any thread ----

  DWORD Send(std::string bytes, IoDone done) override {
    OutputItem item;
    item.bytes = std::move(bytes);
    item.total = item.bytes.size();
    item.done = std::move(done);
    return Post(std::move(item));
  }

  DWORD Hold(std::string bytes) override {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    if (failed_ == 0) held_ += bytes;
    return failed_;
  }

  DWORD SendFile(std::string head, int fd, uint64_t offset, uint64_t length, std::string tail,
                 IoDone done) override {
    OutputItem item;
    item.bytes = std::move(head);
    item.file = FileDescriptor(fd);
    item.offset = offset;
    item.length = length;
    item.tail = std::move(tail);
    item.total = item.bytes.size() + length + item.tail.size();
    item.done = std::move(done);
    return Post(std::move(item));
  }

  DWORD WaitForRoom() override {
    std::unique_lock<std::mutex> lock(outbox_mutex_);
    if (failed_ != 0 || unsent_bytes_ <= core_->options.write_queue_bytes || OnOwnThread()) return failed_;
    // The connection closes at the session's deadline at the latest, which ends this wait too.
    ++room_waiters_;
    room_.wait_for(lock, core_->options.session_timeout,
                   [this] { return failed_ != 0 || unsent_bytes_ <= core_->options.write_queue_bytes; });
    --room_waiters_;
    if (failed_ == 0 && unsent_bytes_ > core_->options.write_queue_bytes) return ERROR_TIMEOUT;
    return failed_;
  }

  void ReadBody(void* buffer, size_t size, IoDone done) override {
    SendHeld();  // a client may wait for the head before it sends the rest of its body
    asio::post(io_->context, [self = shared_from_this(), buffer, size, done = std::move(done)]() mutable {
      self->StartBodyRead(static_cast<char*>(buffer), size, std::move(done));
    });
  }

  DWORD ReadBodyNow(void* buffer, size_t size, uint64_t* bytes) override {
    *bytes = 0;
    SendHeld();
    if (closed_) return ERROR_NETNAME_DELETED;
    if (state_ != State::kSession || read_pending_ || body_read_) return ERROR_INVALID_PARAMETER;
    parser_->sink = &body_pending_;
    while (body_pending_.empty() && !parser_->is_done()) {
      DWORD error = 0;
      if (in_begin_ < in_end_) {
        error_code ec;
        const size_t used = parser_->put(asio::buffer(in_.get() + in_begin_, in_end_ - in_begin_), ec);
        in_begin_ += used;
        if (!ec) continue;
        if (ec != http::error::need_more) error = ERROR_INVALID_DATA;
      }
      if (error == 0) error = ReceiveNow();
      if (error != 0) {
        // As with a posted read: a broken body or a gone client ends the connection.
        CloseNow();
        return error;
      }
    }
    const size_t n = std::min(size, body_pending_.size());
    std::memcpy(buffer, body_pending_.data(), n);
    body_pending_.erase(0, n);
    *bytes = n;
    return 0;
  }

  bool OnOwnThread() const override { return io_->context.get_executor().running_in_this_thread(); }

  void EndSession(bool keep_connection) override {
    OutputItem item;
    item.end_session = true;
    item.keep = keep_connection;
    Post(std::move(item));
  }

 private:
  enum class State { kIdle, kReadingHead, kReadingBody, kSession, kResponding, kClosing };
  enum class BodyStep { kPreload, kRead, kDrain };

  Clock::time_point Now() const { return io_->now; }

  void SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    core_->active_requests.fetch_add(active ? 1 : -1);
  }

  // ---- reading the request head ----

  void StartRequest() {
    if (closed_) return;
    if (core_->stopping.load()) {
      CloseGracefully();
      return;
    }
    head_.Reset();
    body_pending_.clear();
    continue_sent_ = false;
    parser_.emplace(&head_, core_->options.max_url_bytes);
    parser_->header_limit(static_cast<std::uint32_t>(core_->options.max_head_bytes + core_->options.max_url_bytes));
    parser_->body_limit(core_->options.max_body_bytes);
    state_ = State::kIdle;
    deadline_ = Now() + (first_request_ ? core_->options.head_timeout : core_->options.idle_timeout);
    first_request_ = false;
    ParseHead();
  }

  void ParseHead() {
    if (in_begin_ < in_end_ && state_ == State::kIdle) {
      state_ = State::kReadingHead;
      deadline_ = Now() + core_->options.head_timeout;
      SetActive(true);
    }
    if (in_begin_ == in_end_ || (!parser_->got_some() && !SkipEmptyLines()))
      return ReadMore(&Connection::ParseHead);
    error_code ec;
    const size_t used = parser_->put(asio::buffer(in_.get() + in_begin_, in_end_ - in_begin_), ec);
    in_begin_ += used;
    head_.bytes += used;
    if (ec == http::error::need_more) {
      // The parser takes a head line by line as it comes: what it holds back is head too.
      if (HeadTooLarge(head_.bytes + (in_end_ - in_begin_))) return SendErrorAndClose(431);
      ReadMore(&Connection::ParseHead);
      return;
    }
    if (ec) {
      RejectHead(ec);
      return;
    }
    if (HeadTooLarge(head_.bytes)) return SendErrorAndClose(431);
    OnHead();
  }

  // The parser's limit covers URL and head together, within one read; the head alone has its
  // own limit, whatever reads it came in.
  bool HeadTooLarge(size_t head_bytes) const {
    return head_.has_request_line && head_bytes - head_.target.size() > core_->options.max_head_bytes;
  }

  // Passes over the empty lines a client may send before a request line (after a body, say);
  // more than a few are refused by the parser. False while the input ends before a verdict.
  bool SkipEmptyLines() {
    constexpr unsigned kMaxEmptyLines = 4;
    for (; head_.empty_lines < kMaxEmptyLines; ++head_.empty_lines) {
      const std::string_view buffered(in_.get() + in_begin_, in_end_ - in_begin_);
      if (buffered == "\r") return false;
      if (!buffered.starts_with("\r\n")) return !buffered.empty();
      in_begin_ += 2;
    }
    return in_begin_ < in_end_;
  }

  // Reads more input, then runs `then`. One read is outstanding at most: a later call while
  // one is pending only changes what runs when it completes.
  void ReadMore(void (Connection::*then)()) {
    read_then_ = then;
    if (read_pending_) return;
    if (!MakeInputRoom()) {  // only a chunk header of absurd size gets here
      if (state_ != State::kSession) return SendErrorAndClose(400);
      FinishBodyRead(ERROR_INVALID_DATA);
      return CloseNow();
    }
    read_pending_ = true;
    socket_.async_read_some(asio::buffer(in_.get() + in_end_, in_capacity_ - in_end_),
                            [self = shared_from_this()](const error_code& ec, size_t n) {
                              self->read_pending_ = false;
                              if (self->closed_) return;
                              if (ec) return self->OnReadFailed();
                              self->in_end_ += n;
                              (self.get()->*self->read_then_)();
                            });
  }

  // Room at the end of the input buffer; false when it is full of unparsed bytes.
  bool MakeInputRoom() {
    if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
    if (in_end_ == in_capacity_ && in_begin_ > 0) {
      std::memmove(in_.get(), in_.get() + in_begin_, in_end_ - in_begin_);
      in_end_ -= in_begin_;
      in_begin_ = 0;
    }
    return in_end_ < in_capacity_;
  }

  // Waits on the socket itself for more input, up to the session's deadline: for a session
  // that reads on this thread, where no posted read could complete meanwhile.
  DWORD ReceiveNow() {
    if (!MakeInputRoom()) return ERROR_INVALID_DATA;
    const int fd = socket_.native_handle();
    for (;;) {
      const ssize_t n = ::recv(fd, in_.get() + in_end_, in_capacity_ - in_end_, 0);
      if (n > 0) {
        in_end_ += static_cast<size_t>(n);
        return 0;
      }
      if (n == 0) return ERROR_NETNAME_DELETED;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ERROR_NETNAME_DELETED;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return ERROR_TIMEOUT;
      pollfd wanted{fd, POLLIN, 0};
      const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (ready < 0 && errno != EINTR) return ERROR_GEN_FAILURE;
    }
  }

  // The client is gone (or broke the stream). A session goes on until the extension ends
  // it; its reads and writes fail from now on.
  void OnReadFailed() { CloseNow(); }

  void RejectHead(const error_code& ec) {
    int status = 400;
    if (head_.url_too_long) {
      status = 414;
    } else if (ec == http::error::header_limit && head_.has_request_line) {
      status = 431;
    } else if (ec == http::error::header_limit) {
      // A request line alone over the URL limit is a long URL, not a large head.
      const std::string_view buffered(in_.get() + in_begin_, in_end_ - in_begin_);
      const size_t line_end = buffered.find('\n');
      status = (line_end == std::string_view::npos ? buffered.size() : line_end) > core_->options.max_url_bytes
                   ? 414 : 431;
    } else if (ec == http::error::body_limit) {
      status = 413;
    } else if (ec == http::error::bad_version && HasWellFormedVersion()) {
      status = 505;
    }
    SendErrorAndClose(status);
  }

  // True for a well-formed request line whose "HTTP/<digit>.<digit>" we just do not speak.
  bool HasWellFormedVersion() const {
    const std::string_view buffered(in_.get() + in_begin_, in_end_ - in_begin_);
    const size_t line_end = buffered.find("\r\n");
    if (line_end == std::string_view::npos || line_end < 9) return false;
    const std::string_view line = buffered.substr(0, line_end);
    if (std::count(line.begin(), line.end(), ' ') != 2) return false;  // method, target, version
    const std::string_view v = line.substr(line_end - 8, 8);
    return v.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(v[5])) && v[6] == '.' &&
           std::isdigit(static_cast<unsigned char>(v[7]));
  }

  void OnHead() {
    SetActive(true);
    state_ = State::kReadingBody;
    if (head_.version != 10 && head_.version != 11) return SendErrorAndClose(505);
    if (head_.bad_transfer_coding) return SendErrorAndClose(501);
    if ((head_.version == 11 && !head_.has_host) || head_.duplicate_host) return SendErrorAndClose(400);
    if (ParseRequestTarget(head_.target, core_->settings.script_map, &target_) != TargetError::kNone)
      return SendErrorAndClose(400);
    keep_alive_ = parser_->keep_alive() && !core_->stopping.load();
    if (target_.is_script()) {
      if (core_->files.CheckScriptPath(target_.script_name()) != 0) return Respond(403);
      if (core_->stopping.load()) return Respond(503);
      return PullBody(BodyStep::kPreload);
    }
    ServeStatic();
  }

  // ---- static files and the server's own answers ----

  void ServeStatic() {
    out_.clear();
    const FileConditions conditions{head_.Value(head_.if_modified_since), head_.Value(head_.range),
                                    head_.Value(head_.if_range)};
    StaticResponse response =
        core_->files.Serve(head_.method, target_.path, target_.query, conditions, keep_alive_, head_.version, &out_);
    if (response.status >= 500) keep_alive_ = false;
    LogAccess(response.status, response.body_bytes);
    if (response.file.valid()) return QueueFileResponse(std::move(response.file), response.offset, response.length);
    WriteResponse();
  }

  // Large files: head and `length` bytes from `offset` through the output queue, then the usual
  // end of response.
  void QueueFileResponse(FileDescriptor file, uint64_t offset, uint64_t length) {
    OutputItem item;
    item.bytes = out_;
    item.file = std::move(file);
    item.offset = offset;
    item.length = length;
    Enqueue(std::move(item));
    OutputItem end;
    end.end_session = true;
    end.keep = keep_alive_;
    state_ = State::kResponding;
    deadline_ = Now() + core_->options.idle_timeout;
    Enqueue(std::move(end));
  }

  void Respond(int status) {
    out_.clear();
    AppendServerResponse(status, keep_alive_, head_.version, head_.method == "HEAD", &out_);
    LogAccess(status, 0);
    WriteResponse();
  }

  void SendErrorAndClose(int status) {
    keep_alive_ = false;
    out_.clear();
    AppendServerResponse(status, false, head_.version == 10 ? 10 : 11, false, &out_);
    LogAccess(status, 0);
    WriteResponse();
  }

  void WriteResponse() {
    state_ = State::kResponding;
    deadline_ = Now() + core_->options.idle_timeout;
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const error_code& ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->CloseNow();
      self->FinishResponse(self->keep_alive_);
    });
  }

  // The response is out: go on with the next request, after the unread rest of this body.
  void FinishResponse(bool keep) {
    SetActive(false);
    if (body_read_) FinishBodyRead(ERROR_OPERATION_ABORTED);  // a read the session left behind
    if (!keep || core_->stopping.load()) return CloseGracefully();
    if (parser_ && parser_->is_header_done() && !parser_->is_done()) {
      // A client that waits for "100 Continue" never sends the body it was not asked for.
      if (head_.expect_continue && !continue_sent_) return CloseGracefully();
      return PullBody(BodyStep::kDrain);
    }
    StartRequest();
  }

  // Sends what is left, stops sending, and reads until the client closes, so that the last
  // response is not lost to a reset.
  void CloseGracefully() {
    if (closed_) return;
    state_ = State::kClosing;
    deadline_ = Now() + kLingerTime;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    Linger();
  }

  void Linger() {
    in_begin_ = in_end_;  // whatever the client still sends is dropped
    ReadMore(&Connection::Linger);
  }

  void LogAccess(int status, uint64_t bytes) {
    AccessLog* log = core_->settings.access_log;
    if (log == nullptr || !log->enabled()) return;
    log->Write(AccessRecord{remote_addr_, head_.method, head_.target, head_.version, status, bytes,
                            head_.Value(head_.referer), head_.Value(head_.user_agent), {}});
  }

  // ---- the request body ----

  void PullBody(BodyStep step) {
    body_step_ = step;
    parser_->sink = step == BodyStep::kDrain ? nullptr : &body_pending_;
    if (step == BodyStep::kPreload && head_.expect_continue && head_.version == 11 && !parser_->is_done() &&
        !continue_sent_) {
      continue_sent_ = true;
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](const error_code& ec, size_t) {
        if (self->closed_) return;
        if (ec) return self->CloseNow();
        self->ContinueBody();
      });
      return;
    }
    ContinueBody();
  }

  bool BodyWanted() const {
    switch (body_step_) {
      case BodyStep::kPreload: return body_pending_.size() < kPreloadLimit;
      case BodyStep::kRead: return body_pending_.empty();
      case BodyStep::kDrain: return true;
    }
    return false;
  }

  void ContinueBody() {
    while (!parser_->is_done() && BodyWanted()) {
      if (in_begin_ == in_end_) return ReadMore(&Connection::ContinueBody);
      error_code ec;
      const size_t used = parser_->put(asio::buffer(in_.get() + in_begin_, in_end_ - in_begin_), ec);
      in_begin_ += used;
      if (ec == http::error::need_more) return ReadMore(&Connection::ContinueBody);
      if (ec) return BodyFailed(ec);
    }
    switch (body_step_) {
      case BodyStep::kPreload: return StartSession();
      case BodyStep::kRead: return FinishBodyRead(0);
      case BodyStep::kDrain: return StartRequest();
    }
  }

  void BodyFailed(const error_code& ec) {
    const int status = ec == http::error::body_limit ? 413 : 400;
    switch (body_step_) {
      case BodyStep::kPreload: return SendErrorAndClose(status);
      case BodyStep::kRead:
        FinishBodyRead(ERROR_INVALID_DATA);
        return CloseNow();
      case BodyStep::kDrain: return CloseNow();
    }
  }

  void StartBodyRead(char* buffer, size_t size, IoDone done) {
    if (closed_ || state_ != State::kSession || body_read_) {
      if (done) done(closed_ ? ERROR_NETNAME_DELETED : ERROR_INVALID_PARAMETER, 0);
      return;
    }
    body_read_.emplace(BodyRead{buffer, size, std::move(done)});
    if (!body_pending_.empty() || parser_->is_done()) return FinishBodyRead(0);
    PullBody(BodyStep::kRead);
  }

  void FinishBodyRead(DWORD error) {
    if (!body_read_) return;
    BodyRead read = std::move(*body_read_);
    body_read_.reset();
    size_t n = 0;
    if (error == 0) {
      n = std::min(read.size, body_pending_.size());
      std::memcpy(read.buffer, body_pending_.data(), n);
      body_pending_.erase(0, n);
    }
    if (read.done) read.done(error, n);
  }

  // ---- sessions of the extension ----

  void StartSession() {
    RequestInfo info = DescribeRequest();
    const size_t preload_size = std::min(kPreloadLimit, body_pending_.size());
    std::string preload = body_pending_.substr(0, preload_size);
    body_pending_.erase(0, preload_size);

    // The extension has been told to terminate once the server stops: no new session reaches it.
    if (core_->stopping.load()) return SendErrorAndClose(503);
    state_ = State::kSession;
    deadline_ = Now() + core_->options.session_timeout;
    AllowDirectWrites(queue_.empty());
    auto request = ExtensionRequest::Create(core_->host, &core_->settings, std::move(info), std::move(preload),
                                            shared_from_this());
    if (core_->options.extension_calls == ExtensionCalls::kIoThread) return request->Run();
    core_->host->pool->Post([request] { request->Run(); });
  }

  // What the extension's session is told of the request and of both ends of the connection.
  RequestInfo DescribeRequest() const {
    RequestInfo info;
    info.method = head_.method;
    info.target = head_.target;
    info.version = head_.version;
    info.headers.reserve(head_.field_count);
    for (size_t i = 0; i < head_.field_count; ++i)
      info.headers.emplace_back(head_.fields[i].name, head_.fields[i].value);
    info.parsed = target_;
    info.path_translated = core_->settings.site.root + target_.path;
    info.content_type = std::string(head_.Value(head_.content_type));
    // A chunked body is handed over as it arrives, so its length is known only when it is all in.
    if (!parser_->chunked()) {
      info.body_length = parser_->content_length().value_or(0);
    } else {
      info.body_length = parser_->is_done() ? body_pending_.size() : kUnknownBodyLength;
    }
    info.client_keep_alive = keep_alive_;
    info.remote_addr = remote_addr_;
    info.remote_port = remote_port_;
    info.local_addr = local_addr_;
    info.local_port = local_port_;
    return info;
  }

  // ---- output of sessions (and of large static files) ----

  // From any thread. While the connection has nothing else to write, plain bytes of a session
  // are written on the caller's thread at once (no wake-up of the I/O thread before the
  // client has them); everything else, and what the socket does not take, goes into the
  // outbox, with one flush posted to the I/O thread when the outbox turns non-empty, so that
  // a burst of writes costs one wake-up. A held head goes first either way.
  DWORD Post(OutputItem item) {
    DWORD failed = 0;
    bool post_flush = false;
    {
      std::lock_guard<std::mutex> lock(outbox_mutex_);
      failed = failed_;
      // Output nobody waits for is dropped at once; a completion still hears of the failure.
      if (failed != 0 && !item.done && !item.end_session) return failed;
      if (WriteNowLocked(item)) return 0;
      if (!held_.empty()) {
        OutputItem head;
        head.bytes = std::move(held_);
        held_.clear();
        QueueLocked(std::move(head));
      }
      if (!item.empty()) QueueLocked(std::move(item));
      post_flush = !flush_posted_ && !outbox_.empty();
      flush_posted_ = flush_posted_ || post_flush;
    }
    if (post_flush) PostFlush();
    return failed;
  }

  void SendHeld() {
    {
      std::lock_guard<std::mutex> lock(outbox_mutex_);
      if (held_.empty()) return;
    }
    Post(OutputItem{});
  }

  void QueueLocked(OutputItem item) {
    unsent_bytes_ += item.memory_bytes();
    outbox_.push_back(std::move(item));
  }

  // Writes the held head and `item`'s bytes straight to the socket when nothing is queued
  // before them; what the socket does not take stays in `held_` and `item` to be queued.
  // True when everything went out.
  bool WriteNowLocked(OutputItem& item) {
    if (!direct_ok_ || failed_ != 0 || !outbox_.empty() || item.done || item.end_session || item.file.valid())
      return false;
    if (held_.empty() && item.bytes.empty()) return false;  // nothing to write
    const iovec pieces[2] = {{held_.data(), held_.size()}, {item.bytes.data(), item.bytes.size()}};
    const size_t sent = SendNow(pieces, 0);
    if (sent == 0) return false;  // the I/O thread's own write meets the error or waits for room
    const size_t from_head = std::min(sent, held_.size());
    held_.erase(0, from_head);
    item.bytes.erase(0, sent - from_head);
    return held_.empty() && item.bytes.empty();
  }

  void PostFlush() {
    asio::post(io_->context, [self = shared_from_this()] { self->Flush(); });
  }

  // On the I/O thread: what the sessions queued joins the write queue.
  void Flush() {
    {
      std::lock_guard<std::mutex> lock(outbox_mutex_);
      flush_posted_ = false;
      direct_ok_ = false;  // this thread writes from here on, until its queue is empty
      for (OutputItem& item : outbox_) queue_.push_back(std::move(item));
      outbox_.clear();
    }
    WriteNext();
  }

  // Output of the I/O thread itself (large static files) takes the same queue.
  void Enqueue(OutputItem item) {
    {
      std::lock_guard<std::mutex> lock(outbox_mutex_);
      unsent_bytes_ += item.memory_bytes();
    }
    queue_.push_back(std::move(item));
    WriteNext();
  }

  // Written or dropped: the bytes no longer count against the bound, and writers held by it
  // may go on.
  void Release(size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    unsent_bytes_ -= bytes;
    if (room_waiters_ > 0 && unsent_bytes_ <= core_->options.write_queue_bytes) room_.notify_all();
  }

  void MarkFailed(DWORD error) {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    if (failed_ == 0) failed_ = error;
    room_.notify_all();
  }

  // The queue's one writer: items are started here and nowhere else. Whatever adds output or
  // closes the connection calls it; while the loop runs (an end of session in it may start the
  // next request, whose output joins the queue) or a write it started is outstanding, the call
  // returns at once, and the loop or that write's completion takes up the new work.
  void WriteNext() {
    if (writing_) return;
    writing_ = true;
    while (!queue_.empty()) {
      if (!WriteFront()) return;  // the outstanding write's completion calls ContinueWriting
    }
    writing_ = false;
    if (state_ == State::kSession && !closed_) AllowDirectWrites(true);
  }

  // In the completion of a write the loop left outstanding: the loop goes on.
  void ContinueWriting() {
    writing_ = false;
    WriteNext();
  }

  // Takes the front item as far as the socket allows now; false while a write of it is out.
  bool WriteFront() {
    OutputItem& item = queue_.front();
    if (item.end_session) {
      const bool keep = item.keep;
      queue_.pop_front();
      if (!closed_) {
        state_ = State::kResponding;
        FinishResponse(keep);
      }
      return true;
    }
    if (closed_) {
      FinishItem(ERROR_NETNAME_DELETED);
      return true;
    }
    return item.gatherable() ? WriteGathered() : WriteItemStages();
  }

  void AllowDirectWrites(bool allowed) {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    direct_ok_ = allowed && outbox_.empty();
  }

  // The byte items at the front of the queue in one write: head, body pieces and framing.
  bool WriteGathered() {
    gathered_.clear();
    size_t items = 0;
    for (const OutputItem& item : queue_) {
      if (!item.gatherable() || gathered_.size() + 2 > kMaxGathered) break;
      if (!item.bytes.empty()) gathered_.emplace_back(item.bytes.data(), item.bytes.size());
      if (!item.tail.empty()) gathered_.emplace_back(item.tail.data(), item.tail.size());
      ++items;
    }
    const bool file_follows = items < queue_.size() && queue_[items].HasFilePart();
    const bool written = WriteThen(gathered_, file_follows, [self = shared_from_this(), items](const error_code& ec) {
      if (ec) return self->OnItemFailed(ec);
      self->FinishItems(items);
      self->ContinueWriting();
    });
    if (written) FinishItems(items);
    return written;
  }

  // Writes `buffers`: true when the socket took them all at once, else an asynchronous write
  // of the rest calls `done`. When a file part comes next, the bytes are sent with MSG_MORE,
  // so that a head and a small file leave in one segment rather than two.
  template <class Done>
  bool WriteThen(const std::vector<asio::const_buffer>& buffers, bool file_follows, Done done) {
    size_t sent = 0;
    if (file_follows) {
      std::vector<iovec> pieces;
      pieces.reserve(buffers.size());
      for (const asio::const_buffer& buffer : buffers)
        pieces.push_back({const_cast<void*>(buffer.data()), buffer.size()});
      sent = SendNow(pieces, MSG_MORE);
    }
    std::vector<asio::const_buffer> rest;
    for (const asio::const_buffer& buffer : buffers) {
      const size_t skip = std::min(sent, buffer.size());
      sent -= skip;
      if (skip < buffer.size()) rest.push_back(buffer + skip);
    }
    if (rest.empty()) return true;
    asio::async_write(socket_, std::move(rest), [done = std::move(done)](const error_code& ec, size_t) { done(ec); });
    return false;
  }

  // One non-blocking send of as much of `pieces` as the socket takes now; 0 when it takes
  // nothing or fails (the asynchronous write that follows meets the error).
  size_t SendNow(std::span<const iovec> pieces, int flags) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces.data());
    message.msg_iovlen = pieces.size();
    const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL | flags);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  // Writes the front item stage by stage: its bytes, its part of a file, its tail. False while
  // a stage waits for the socket; the loop resumes the item at that stage.
  bool WriteItemStages() {
    OutputItem& item = queue_.front();
    for (; item.stage != OutputItem::Stage::kDone; item.NextStage()) {
      error_code ec;
      if (WriteStage(item, &ec)) continue;
      if (!ec) return false;
      FailFront(ec);
      return true;
    }
    FinishItem(0);
    return true;
  }

  // True when the stage is out; false while it waits for the socket, or when it failed (`ec`).
  bool WriteStage(OutputItem& item, error_code* ec) {
    switch (item.stage) {
      case OutputItem::Stage::kBytes: return WriteStageBytes(item.bytes, item.HasFilePart());
      case OutputItem::Stage::kFile: return SendFilePart(item, ec);
      case OutputItem::Stage::kTail: return WriteStageBytes(item.tail, false);
      case OutputItem::Stage::kDone: break;
    }
    return true;
  }

  bool WriteStageBytes(const std::string& bytes, bool file_follows) {
    if (bytes.empty()) return true;
    return WriteThen({asio::buffer(bytes)}, file_follows, [self = shared_from_this()](const error_code& ec) {
      if (ec) return self->OnItemFailed(ec);
      self->queue_.front().NextStage();
      self->ContinueWriting();
    });
  }

  bool SendFilePart(OutputItem& item, error_code* ec) {
    if (!item.file.valid()) return true;
    while (item.length > 0) {
      off_t offset = static_cast<off_t>(item.offset);
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(item.length, 1 << 30));
      const ssize_t n = ::sendfile(socket_.native_handle(), item.file.get(), &offset, chunk);
      if (n > 0) {
        item.offset += static_cast<uint64_t>(n);
        item.length -= static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const error_code& ec) {
          if (ec) return self->OnItemFailed(ec);
          self->ContinueWriting();
        });
        return false;
      }
      // The file ended early or the socket failed: the promised length cannot be kept.
      *ec = n == 0 ? error_code(asio::error::eof) : error_code(errno, boost::system::system_category());
      return false;
    }
    return true;
  }

  // In the completion of a write the loop left outstanding.
  void OnItemFailed(const error_code& ec) {
    FailFront(ec);
    ContinueWriting();  // fails what is still queued
  }

  // The front item cannot be written: it fails, and so does the connection.
  void FailFront(const error_code& ec) {
    const DWORD error = Win32ErrorOf(ec);
    MarkFailed(error);
    FinishItem(error);
    CloseNow();
  }

  void FinishItems(size_t count) {
    for (size_t i = 0; i < count; ++i) FinishItem(0);
  }

  void FinishItem(DWORD error) {
    OutputItem item = std::move(queue_.front());
    queue_.pop_front();
    Release(item.memory_bytes());
    item.file.reset();
    if (item.done) item.done(error, error ? 0 : item.total);
  }

  struct BodyRead {
    char* buffer;
    size_t size;
    IoDone done;
  };

  ServerCore* core_;
  IoThread* io_;
  tcp::socket socket_;
  std::list<std::shared_ptr<Connection>>::iterator position_;
  std::string remote_addr_, local_addr_;
  uint16_t remote_port_ = 0, local_port_ = 0;

  const size_t in_capacity_;
  std::unique_ptr<char[]> in_;
  size_t in_begin_ = 0, in_end_ = 0;

  RequestHead head_;
  std::optional<RequestParser> parser_;
  RequestTarget target_;
  std::string body_pending_;  // decoded body bytes not yet handed out
  BodyStep body_step_ = BodyStep::kPreload;
  std::optional<BodyRead> body_read_;
  std::string out_;

  std::deque<OutputItem> queue_;        // the I/O thread's own: being written, in order
  std::vector<asio::const_buffer> gathered_;
  bool writing_ = false;                // the writer's loop runs, or a write it started is out

  // Shared with the sessions' threads.
  std::mutex outbox_mutex_;
  std::condition_variable room_;
  std::vector<OutputItem> outbox_;      // queued by sessions, not yet taken by the I/O thread
  std::string held_;                    // a response head waiting for the output after it
  bool direct_ok_ = false;              // a session's thread may write to the socket itself
  bool flush_posted_ = false;
  size_t unsent_bytes_ = 0;             // queued bytes not yet written (file contents aside)
  int room_waiters_ = 0;
  DWORD failed_ = 0;                    // once set, the connection carries nothing more
  bool read_pending_ = false;
  void (Connection::*read_then_)() = nullptr;

  State state_ = State::kIdle;
  Clock::time_point deadline_;
  bool first_request_ = true;
  bool keep_alive_ = true;
  bool continue_sent_ = false;
  bool active_ = false;
  bool closed_ = false;
};


namespace {

// Calls `f` on a copy of the list: closing a connection takes it out of the list.
template <class F>
void ForEachConnection(IoThread* io, F f) {
  const std::vector<std::shared_ptr<Connection>> all(io->connections.begin(), io->connections.end());
  for (const auto& c : all) f(*c);
}

}  // namespace

void StartConnection(ServerCore* core, IoThread* io, tcp::socket socket, const tcp::endpoint& peer,
                     const tcp::endpoint& local) {
  std::make_shared<Connection>(core, io, std::move(socket))->Start(peer, local);
}

void CloseExpiredConnections(IoThread* io) {
  ForEachConnection(io, [now = io->now](Connection& c) { c.OnDeadline(now); });
}

void CloseIdleConnections(IoThread* io) {
  ForEachConnection(io, [](Connection& c) { c.CloseIfIdle(); });
}

void CloseConnections(IoThread* io) {
  ForEachConnection(io, [](Connection& c) { c.CloseNow(); });
}

}  // namespace quorvel::httpd

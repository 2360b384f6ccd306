// connection.cpp: one client connection: its life cycle, reading and framing requests,
// answering static files and the server's own errors, and starting extension sessions; the
// output lives in SessionOutput.
#include "webserver/connection.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cassert>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "webserver/extension_channel.h"
#include "webserver/extension_request.h"
#include "webserver/file_descriptor.h"
#include "webserver/heap_allocator.h"
#include "webserver/http_text.h"
#include "webserver/input_buffer.h"
#include "webserver/request_body.h"
#include "webserver/request_parser.h"
#include "webserver/request_thread_pool.h"
#include "webserver/response_head.h"
#include "webserver/server_log.h"
#include "webserver/session_output.h"

namespace quorvel::httpd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kMinReadBuffer = 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

std::string AddressText(const asio::ip::address& address) {
  return address.is_v4() ? Ipv4Text(address.to_v4().to_uint()) : address.to_string();
}

}  // namespace

// What a connection holds only while a request is in progress: its head and parser, its target,
// its body and the server's own response. An idle connection gives it back; the next request's
// bytes take it again.
struct RequestState {
  explicit RequestState(InputBuffer* input) : body(input) {}

  RequestHead head;
  std::optional<RequestParser> parser;
  RequestTarget target;
  RequestBody body;
  std::string out;  // a static file's head and body, or an answer of the server's own
};

// Reads the requests of one client in turn, answers static files and errors itself and hands
// script paths to the extension; as a session's channel it passes the session's output to
// SessionOutput and its reads of the body to RequestBody.
class Connection : public ExtensionChannel,
                   private SessionOutput::Listener,
                   public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore* core, IoThread* io, ClientSocket socket)
      : core_(core), io_(io), socket_(std::move(socket)),
        input_(std::max(kMinReadBuffer, core->options.maxHeadBytes + core->options.maxUrlBytes + 1024)),
        output_(io->context, io->inbox, socket_, core->options, core->stopping, this) {}

  void Start(const tcp::endpoint& peer, const tcp::endpoint& local) {
    io_->connections.push_front(shared_from_this());
    position_ = io_->connections.begin();
    // TCP_NODELAY comes from the listener.
    error_code ec;
    socket_.native_non_blocking(true, ec);
    remoteAddr_ = AddressText(peer.address());
    remotePort_ = peer.port();
    localAddr_ = AddressText(local.address());
    localPort_ = local.port();
    StartRequest();
  }

  // At the sweep: also parks a connection that waits for its next request.
  void OnDeadline(Clock::time_point now) {
    TakeQuietEnd();
    if (!closed_ && now >= deadline_) CloseNow();
    if (!closed_ && state_ == State::kIdle && input_.empty() && readPending_ && !parking_ && !parked_) Park();
  }

  void CloseIfIdle() {
    TakeQuietEnd();
    if (state_ == State::kIdle && input_.empty()) CloseNow();
  }

  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    SetActive(false);
    const bool sendEnded = output_.Close();  // no session thread writes to the socket past this point
    error_code ec;
    // A lingering or ended socket has been shut down already.
    if (state_ != State::kClosing && !sendEnded) socket_.shutdown(ClientSocket::shutdown_both, ec);
    socket_.close(ec);
    core_->connections.fetch_sub(1);
    auto self = shared_from_this();  // the list may hold the last reference
    io_->connections.erase(position_);
    if (request_) body().FinishRead(ERROR_NETNAME_DELETED);
    output_.WriteNext();  // fails what is still queued, now or when the writer's write comes back
  }

  // ---- ExtensionChannel: ReadBodyNow on this connection's I/O thread, the rest from any thread ----

  DWORD Send(std::string bytes, IoDone done) override { return output_.Send(std::move(bytes), std::move(done)); }

  DWORD Hold(std::string bytes) override { return output_.Hold(std::move(bytes)); }

  DWORD SendFile(std::string head, FileDescriptor file, uint64_t offset, uint64_t length, std::string tail,
                 IoDone done, bool ending) override {
    return output_.SendFile(std::move(head), std::move(file), offset, length, std::move(tail), std::move(done),
                            ending);
  }

  DWORD WaitForRoom() override { return output_.WaitForRoom(); }

  void ReadBody(void* buffer, size_t size, IoDone done) override {
    output_.SendHeld();  // a client may wait for the head before it sends the rest of its body
    io_->inbox.Post([self = shared_from_this(), buffer, size, done = std::move(done)]() mutable {
      self->StartBodyRead(static_cast<char*>(buffer), size, std::move(done));
    });
  }

  DWORD ReadBodyNow(void* buffer, size_t size, uint64_t* bytes) override {
    // It reads and parses on this thread's state without a lock.
    assert(OnOwnThread() && "ReadBodyNow called off the connection's own thread");
    *bytes = 0;
    output_.SendHeld();
    if (closed_) return ERROR_NETNAME_DELETED;
    // The watch's read may be out: with the body all in, this read needs no socket.
    if (state_ != State::kSession || (readPending_ && !parser().is_done()) || body().ReadPending())
      return ERROR_INVALID_PARAMETER;
    const DWORD error = body().ReadNow(socket_.native_handle(), deadline_, buffer, size, bytes);
    // As with a posted read: a broken body or a gone client ends the connection.
    if (error != 0) CloseNow();
    return error;
  }

  bool OnOwnThread() const override { return io_->context.get_executor().running_in_this_thread(); }

  void EndSession(bool keepConnection) override { output_.EndSession(keepConnection); }

 private:
  enum class State { kIdle, kReadingHead, kReadingBody, kSession, kResponding, kClosing };
  using BodyStep = RequestBody::Step;

  Clock::time_point Now() const { return io_->now; }

  // The parts of the request in progress: only while the connection holds its state.
  RequestHead& head() { return request_->head; }
  const RequestHead& head() const { return request_->head; }
  RequestParser& parser() { return *request_->parser; }
  RequestTarget& target() { return request_->target; }
  const RequestTarget& target() const { return request_->target; }
  RequestBody& body() { return request_->body; }
  const RequestBody& body() const { return request_->body; }
  std::string& out() { return request_->out; }

  void SetActive(bool active) {
    if (active == active_) return;
    active_ = active;
    core_->activeRequests.fetch_add(active ? 1 : -1);
  }

  // ---- reading the request head ----

  void StartRequest() {
    if (closed_) return;
    if (core_->stopping.load()) {
      CloseGracefully();
      return;
    }
    PrepareRequest();
    state_ = State::kIdle;
    deadline_ = Now() + (firstRequest_ ? core_->options.headTimeout : core_->options.idleTimeout);
    firstRequest_ = false;
    ParseHead();
  }

  // A fresh head and parser for the next request, in a state taken anew if the connection gave
  // its own back.
  void PrepareRequest() {
    if (!request_) request_ = std::make_unique<RequestState>(&input_);
    RequestState& r = *request_;
    r.head.Reset();
    r.parser.emplace(&r.head, core_->options.maxUrlBytes);
    r.parser->header_limit(static_cast<std::uint32_t>(core_->options.maxHeadBytes + core_->options.maxUrlBytes));
    r.parser->body_limit(core_->options.maxBodyBytes);
    r.body.Reset(&*r.parser);
  }

  void ParseHead() {
    if (!input_.empty() && state_ == State::kIdle) {
      state_ = State::kReadingHead;
      deadline_ = Now() + core_->options.headTimeout;
      SetActive(true);
    }
    if (input_.empty() || (!parser().got_some() && !SkipEmptyLines())) return ReadMore(&Connection::ParseHead);
    error_code ec;
    const size_t used = parser().put(asio::buffer(input_.unparsed()), ec);
    input_.Consume(used);
    head().bytes += used;
    if (ec == http::error::need_more) {
      // The parser takes a head line by line as it comes: what it holds back is head too.
      if (HeadTooLarge(head(), head().bytes + input_.unparsed().size(), core_->options.maxHeadBytes))
        return SendErrorAndClose(431);
      ReadMore(&Connection::ParseHead);
      return;
    }
    if (ec) {
      RejectHead(ec);
      return;
    }
    if (HeadTooLarge(head(), head().bytes, core_->options.maxHeadBytes)) return SendErrorAndClose(431);
    OnHead();
  }

  // Passes over the empty lines a client may send before a request line (after a body, say);
  // more than a few are refused by the parser. False while the input ends before a verdict.
  bool SkipEmptyLines() {
    constexpr unsigned kMaxEmptyLines = 4;
    for (; head().emptyLines < kMaxEmptyLines; ++head().emptyLines) {
      const std::string_view buffered = input_.unparsed();
      if (buffered == "\r") return false;
      if (!buffered.starts_with("\r\n")) return !buffered.empty();
      input_.Consume(2);
    }
    return !input_.empty();
  }

  // Reads more input, then runs `then`. One read is outstanding at most: a later call while
  // one is pending only changes what runs when it completes.
  void ReadMore(void (Connection::*then)()) {
    readThen_ = then;
    if (readPending_) return;
    if (!input_.MakeRoom()) {  // only a chunk header of absurd size gets here
      if (state_ != State::kSession) return SendErrorAndClose(400);
      body().FinishRead(ERROR_INVALID_DATA);
      return CloseNow();
    }
    readPending_ = true;
    const std::span<char> room = input_.room();
    socket_.async_read_some(asio::buffer(room.data(), room.size()),
                            [self = shared_from_this()](const error_code& ec, size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(const error_code& ec, size_t n) {
    readPending_ = false;
    if (closed_) return;
    if (std::exchange(parking_, false) && ec == asio::error::operation_aborted) return WaitParked();
    if (!ec) input_.Commit(n);
    const bool ended = state_ == State::kSession && output_.StopWatching();
    if (ec) return OnReadFailed(ec, ended);
    if (ended) return OnResponseSent(true);  // and on to what was just read
    (this->*readThen_)();
  }

  // The client is gone (or broke the stream). A session goes on until the extension ends
  // it; its reads and writes fail from now on. A client that only stopped sending while its
  // session runs may still wait for the answer: the connection closes after it.
  void OnReadFailed(const error_code& ec, bool sessionEnded) {
    if (ec == asio::error::eof && !sessionEnded && readThen_ == &Connection::OnSessionInput) {
      clientDone_ = true;
      return;
    }
    CloseNow();
  }

  // ---- idle connections ----

  // An idle connection gives its input buffer, its request state and its output's queues back:
  // its read is cancelled (its completion, aborted, arrives in OnRead) and a wait without a buffer
  // takes its place.
  void Park() {
    parking_ = true;
    error_code ec;
    socket_.cancel(ec);
  }

  void WaitParked() {
    input_.Release();
    request_.reset();  // the parser holds no part of a head yet
    output_.ReleaseStorage();
    readPending_ = true;
    parked_ = true;
    // The wait lasts as long as the connection idles: its operation takes a block of its own
    // size, not the thread's recycled block of the accept or a write (more than twice as large).
    auto wake = [self = shared_from_this()](const error_code& ec) { self->OnParkedWait(ec); };
    socket_.async_wait(ClientSocket::wait_read, asio::bind_allocator(HeapAllocator<void>(), std::move(wake)));
  }

  void OnParkedWait(const error_code& ec) {
    readPending_ = false;
    parked_ = false;
    if (closed_) return;
    if (ec) return CloseNow();
    PrepareRequest();
    ReadMore(&Connection::ParseHead);  // the buffer is taken again here
  }

  // ---- watching the client while a session runs ----

  // While a session runs on a request thread, a read waits for the client's next request (or
  // its leaving); it also lets the session end without a post back to this thread. What it
  // brings waits for the session's end. Only once the body is all in, so that no read of the
  // session's needs the socket; and not with bytes buffered already: they wait as they are.
  void WatchDuringSession() {
    if (closed_ || readPending_ || !input_.empty() || clientDone_ || !parser().is_done()) return;
    output_.WatchEnd(true);
    ReadMore(&Connection::OnSessionInput);
  }

  // Input that came while the session still runs; the session's end takes it up.
  void OnSessionInput() {}

  // A session that ended quietly is taken up as if its end had been posted.
  void TakeQuietEnd() {
    if (!closed_ && state_ == State::kSession && output_.TakeQuietEnd()) OnResponseSent(true);
  }

  void RejectHead(const error_code& ec) {
    SendErrorAndClose(RefusedHeadStatus(head(), HeadFaultOf(ec), input_.unparsed(), core_->options.maxUrlBytes));
  }

  void OnHead() {
    SetActive(true);
    state_ = State::kReadingBody;
    if (const int status = ParsedHeadStatus(head()); status != 0) return SendErrorAndClose(status);
    if (ParseRequestTarget(head().target, core_->settings.scriptMap, &target()) != TargetError::kNone)
      return SendErrorAndClose(400);
    keepAlive_ = parser().keep_alive() && !core_->stopping.load();
    if (target().isScript()) {
      if (core_->files.CheckScriptPath(target().scriptName()) != 0) return Respond(403);
      if (core_->stopping.load()) return Respond(503);
      return PullBody(BodyStep::kPreload);
    }
    ServeStatic();
  }

  // ---- static files and the server's own answers ----

  void ServeStatic() {
    out().clear();
    const FileConditions conditions{head().Value(head().ifModifiedSince), head().Value(head().range),
                                    head().Value(head().ifRange)};
    StaticResponse response =
        core_->files.Serve(head().method, target().path, target().query, conditions, keepAlive_, head().version,
                           &out());
    if (response.status >= 500) keepAlive_ = false;
    LogAccess(response.status, response.bodyBytes);
    if (response.file.valid()) return QueueFileResponse(std::move(response.file), response.offset, response.length);
    WriteResponse();
  }

  // Large files: head and `length` bytes from `offset` through the output queue, then the usual
  // end of response.
  void QueueFileResponse(FileDescriptor file, uint64_t offset, uint64_t length) {
    state_ = State::kResponding;
    deadline_ = Now() + core_->options.idleTimeout;
    output_.SendFileResponse(out(), std::move(file), offset, length, keepAlive_);
  }

  void Respond(int status) {
    out().clear();
    AppendServerResponse(status, keepAlive_, head().version, head().method == "HEAD", &out());
    LogAccess(status, 0);
    WriteResponse();
  }

  void SendErrorAndClose(int status) {
    keepAlive_ = false;
    out().clear();
    AppendServerResponse(status, false, head().version == 10 ? 10 : 11, false, &out());
    LogAccess(status, 0);
    WriteResponse();
  }

  void WriteResponse() {
    state_ = State::kResponding;
    deadline_ = Now() + core_->options.idleTimeout;
    asio::async_write(socket_, asio::buffer(out()), [self = shared_from_this()](const error_code& ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->CloseNow();
      self->FinishResponse(self->keepAlive_);
    });
  }

  // The response is out: go on with the next request, after the unread rest of this body.
  void FinishResponse(bool keep) {
    SetActive(false);
    body().FinishRead(ERROR_OPERATION_ABORTED);  // a read the session left behind
    if (!keep || clientDone_ || core_->stopping.load()) return CloseAfterResponse();
    if (body().Unfinished()) {
      if (body().ContinueWithheld(head())) return CloseGracefully();
      return PullBody(BodyStep::kDrain);
    }
    StartRequest();
  }

  // A request read whole, with nothing after it come in, is closed at once; otherwise the
  // client may still be sending, and a close would answer that with a reset.
  void CloseAfterResponse() {
    const bool readWhole = request_ && request_->parser && parser().is_done() && input_.empty();
    // After the client's end nothing more can be waiting in the socket.
    if (readWhole && (clientDone_ || !SocketHasInput())) return CloseNow();
    CloseGracefully();
  }

  bool SocketHasInput() {
    int pending = 0;
    return ::ioctl(socket_.native_handle(), FIONREAD, &pending) != 0 || pending > 0;
  }

  // Sends what is left, stops sending, and reads until the client closes, so that the last
  // response is not lost to a reset.
  void CloseGracefully() {
    if (closed_) return;
    state_ = State::kClosing;
    deadline_ = Now() + kLingerTime;
    error_code ec;
    socket_.shutdown(ClientSocket::shutdown_send, ec);
    Linger();
  }

  void Linger() {
    input_.DropUnparsed();  // whatever the client still sends is dropped
    ReadMore(&Connection::Linger);
  }

  void LogAccess(int status, uint64_t bytes) {
    AccessLog* log = core_->settings.accessLog;
    if (log == nullptr || !log->enabled()) return;
    log->Write(AccessRecord{remoteAddr_, head().method, head().target, head().version, status, bytes,
                            head().Value(head().referer), head().Value(head().userAgent), {}});
  }

  // ---- the request body ----

  // The connection reads for the body and goes on after each step; RequestBody decodes it.
  void PullBody(BodyStep step) {
    body().Begin(step);
    if (body().TakeContinue(head())) {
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

  void ContinueBody() {
    error_code ec;
    switch (body().Advance(&ec)) {
      case RequestBody::Progress::kNeedInput: return ReadMore(&Connection::ContinueBody);
      case RequestBody::Progress::kFailed: return BodyFailed(ec);
      case RequestBody::Progress::kDone: break;
    }
    switch (body().step()) {
      case BodyStep::kPreload: return StartSession();
      case BodyStep::kRead:
        body().FinishRead(0);
        return WatchDuringSession();
      case BodyStep::kDrain: return StartRequest();
    }
  }

  void BodyFailed(const error_code& ec) {
    const int status = ec == http::error::body_limit ? 413 : 400;
    switch (body().step()) {
      case BodyStep::kPreload: return SendErrorAndClose(status);
      case BodyStep::kRead:
        body().FinishRead(ERROR_INVALID_DATA);
        return CloseNow();
      case BodyStep::kDrain: return CloseNow();
    }
  }

  // A session's read, posted to this thread.
  void StartBodyRead(char* buffer, size_t size, IoDone done) {
    if (closed_ || state_ != State::kSession || body().ReadPending()) {
      if (done) done(closed_ ? ERROR_NETNAME_DELETED : ERROR_INVALID_PARAMETER, 0);
      return;
    }
    if (!body().StartRead(buffer, size, std::move(done))) PullBody(BodyStep::kRead);
  }

  // ---- sessions of the extension ----

  void StartSession() {
    RequestInfo info = DescribeRequest();
    std::string preload = body().TakePreload();

    // The extension has been told to terminate once the server stops: no new session reaches it.
    if (core_->stopping.load()) return SendErrorAndClose(503);
    state_ = State::kSession;
    deadline_ = Now() + core_->options.sessionTimeout;
    output_.OpenSession();
    auto request = ExtensionRequest::Create(core_->host, &core_->settings, std::move(info), std::move(preload),
                                            shared_from_this());
    WatchDuringSession();
    if (core_->options.extensionCalls == ExtensionCalls::kIoThread) return request->Run();
    core_->host->pool->Post([request] { request->Run(); });
  }

  // What the extension's session is told of the request and of both ends of the connection.
  RequestInfo DescribeRequest() const {
    RequestInfo info;
    info.method = head().method;
    info.target = head().target;
    info.version = head().version;
    info.headers.reserve(head().fieldCount);
    for (size_t i = 0; i < head().fieldCount; ++i)
      info.headers.emplace_back(head().fields[i].name, head().fields[i].value);
    info.parsed = target();
    info.pathTranslated = core_->settings.site.root + target().path;
    info.contentType = std::string(head().Value(head().contentType));
    info.bodyLength = body().Length();
    info.clientKeepAlive = keepAlive_;
    info.remoteAddr = remoteAddr_;
    info.remotePort = remotePort_;
    info.localAddr = localAddr_;
    info.localPort = localPort_;
    return info;
  }

  // ---- the output's turns ----

  void OnResponseSent(bool keepConnection) override {
    state_ = State::kResponding;
    FinishResponse(keepConnection);
  }

  void OnWriteFailed() override { CloseNow(); }

  std::shared_ptr<void> KeepAlive() override { return shared_from_this(); }

  ServerCore* core_;
  IoThread* io_;
  ClientSocket socket_;
  std::list<std::shared_ptr<Connection>>::iterator position_;
  std::string remoteAddr_, localAddr_;
  uint16_t remotePort_ = 0, localPort_ = 0;

  InputBuffer input_;
  std::unique_ptr<RequestState> request_;  // while a request is in progress
  SessionOutput output_;  // the one part of the connection other threads reach

  bool readPending_ = false;
  void (Connection::*readThen_)() = nullptr;

  State state_ = State::kIdle;
  Clock::time_point deadline_;
  bool firstRequest_ = true;
  bool clientDone_ = false;   // the client sent its end while a session ran
  bool parking_ = false;      // the read is being cancelled to give the buffer back
  bool parked_ = false;       // a wait without a buffer stands for the read
  bool keepAlive_ = true;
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

void StartConnection(ServerCore* core, IoThread* io, ClientSocket socket, const tcp::endpoint& peer,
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

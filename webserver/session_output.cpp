// session_output.cpp: the output queue of a connection: the sessions' outbox, direct writes,
// the bound on queued bytes, and the I/O thread's writer with its gathered writes and sendfile.
#include "webserver/session_output.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

namespace quorvel::httpd {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Buffers of one gathered write: enough for a response's head, body pieces and chunk framing.
constexpr size_t kMaxGathered = 64;

// What SendFileWhileTaken reports when the file ends before its part does.
constexpr int kFileEnded = -1;

// One sendfile call sends at most this much.
size_t SendFileChunk(uint64_t length) { return static_cast<size_t>(std::min<uint64_t>(length, 1 << 30)); }

DWORD Win32ErrorOf(const error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor)
    return ERROR_NETNAME_DELETED;
  return ERROR_GEN_FAILURE;
}

}  // namespace

// ---- any thread ----

DWORD SessionOutput::Send(std::string bytes, IoDone done) {
  Item item;
  item.bytes = std::move(bytes);
  item.total = item.bytes.size();
  item.done = std::move(done);
  return Post(std::move(item));
}

DWORD SessionOutput::Hold(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_ == 0) held_ += bytes;
  return failed_;
}

DWORD SessionOutput::SendFile(std::string head, FileDescriptor file, uint64_t offset, uint64_t length,
                              std::string tail, IoDone done, bool ending) {
  Item item;
  item.bytes = std::move(head);
  item.file = std::move(file);
  item.offset = offset;
  item.length = length;
  item.tail = std::move(tail);
  item.total = item.bytes.size() + length + item.tail.size();
  item.done = std::move(done);
  item.ending = ending;
  return Post(std::move(item));
}

void SessionOutput::SendHeld() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.empty()) return;
  }
  Post(Item{});
}

DWORD SessionOutput::WaitForRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ != 0 || unsentBytes_ <= options_.writeQueueBytes || OnOwnThread()) return failed_;
  // The connection closes at the session's deadline at the latest, which ends this wait too.
  ++roomWaiters_;
  room_.wait_for(lock, options_.sessionTimeout,
                 [this] { return failed_ != 0 || unsentBytes_ <= options_.writeQueueBytes; });
  --roomWaiters_;
  if (failed_ == 0 && unsentBytes_ > options_.writeQueueBytes) return ERROR_TIMEOUT;
  return failed_;
}

// The response's last output went out whole on the caller's thread, so nothing is queued
// before it: the sending side ends at once.
void SessionOutput::EndOutputLocked() {
  ::shutdown(socket_.native_handle(), SHUT_WR);
  sendEnded_ = true;
  directOk_ = false;
}

// With the socket watched and everything out, the end is only noted: the read armed on the
// I/O thread takes it with the next request, and no thread is woken for it now.
void SessionOutput::EndSession(bool keepConnection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepConnection && directOk_ && outbox_.empty() && held_.empty() && failed_ == 0 && !stopping_.load()) {
      std::lock_guard<std::mutex> watch(watchMutex_);
      if (endWatched_) {
        quietEnd_ = true;
        endWatched_ = false;
        directOk_ = false;
        return;
      }
    }
  }
  Item item;
  item.endSession = true;
  item.keep = keepConnection;
  Post(std::move(item));
}

// While the connection has nothing else to write, a session's output is written on the
// caller's thread at once (the client has it without a wake-up of the I/O thread); what the
// socket does not take, and a completion to report, go into the outbox, with one flush posted
// to the I/O thread when the outbox turns non-empty, so that a burst of writes costs one
// wake-up. A held head goes first either way.
DWORD SessionOutput::Post(Item item) {
  DWORD failed = 0;
  bool postFlush = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed = failed_;
    // Output nobody waits for is dropped at once; a completion still hears of the failure.
    if (failed != 0 && !item.done && !item.endSession) return failed;
    WriteNowLocked(item);
    if (item.ending && item.stage == Item::Stage::kDone) EndOutputLocked();
    if (item.stage == Item::Stage::kDone && !item.done) return 0;
    if (!held_.empty()) {
      Item head;
      head.bytes = std::move(held_);
      held_.clear();
      QueueLocked(std::move(head));
    }
    if (!item.empty()) QueueLocked(std::move(item));
    postFlush = !flushPosted_ && !outbox_.empty();
    flushPosted_ = flushPosted_ || postFlush;
  }
  if (postFlush) PostFlush();
  return failed;
}

void SessionOutput::QueueLocked(Item item) {
  unsentBytes_ += item.memory_bytes();
  outbox_.push_back(std::move(item));
}

// Writes the held head and `item` straight to the socket, stage by stage, when nothing is
// queued before them, and stops at the first stage the socket does not take whole: the item
// keeps its stage and the rest of it, and the I/O thread's writer goes on from there (and meets
// any error of the socket or the file itself).
void SessionOutput::WriteNowLocked(Item& item) {
  if (!directOk_ || failed_ != 0 || !outbox_.empty() || item.endSession) return;
  if (!WriteBytesNow(held_, item.bytes, item.HasFilePart())) return;
  item.NextStage();
  if (!SendFileNow(item)) return;
  item.NextStage();
  std::string none;
  if (!WriteBytesNow(none, item.tail, false)) return;
  item.NextStage();
}

// Sends `first` and then `second`, erasing what went out; true when both are out.
bool SessionOutput::WriteBytesNow(std::string& first, std::string& second, bool fileFollows) {
  if (first.empty() && second.empty()) return true;
  const iovec pieces[2] = {{first.data(), first.size()}, {second.data(), second.size()}};
  const size_t sent = SendNow(pieces, fileFollows ? MSG_MORE : 0);
  const size_t fromFirst = std::min(sent, first.size());
  first.erase(0, fromFirst);
  second.erase(0, sent - fromFirst);
  return first.empty() && second.empty();
}

// Sends the item's part of its file as far as the socket takes it now; true when it is out
// (the descriptor is let go at once).
bool SessionOutput::SendFileNow(Item& item) {
  if (!item.HasFilePart()) return true;
  if (SendFileWhileTaken(item) != 0) return false;
  item.file.reset();
  return true;
}

// Sends the item's file part while the socket takes it: 0 once it is all out, else what stopped
// it: errno (EAGAIN or EINTR when the socket is full) or kFileEnded.
int SessionOutput::SendFileWhileTaken(Item& item) {
  while (item.length > 0) {
    off_t offset = static_cast<off_t>(item.offset);
    const ssize_t n = ::sendfile(socket_.native_handle(), item.file.get(), &offset, SendFileChunk(item.length));
    if (n <= 0) return n == 0 ? kFileEnded : errno;
    item.offset += static_cast<uint64_t>(n);
    item.length -= static_cast<uint64_t>(n);
  }
  return 0;
}

void SessionOutput::PostFlush() {
  inbox_.Post([owner = listener_->KeepAlive(), this] { Flush(); });
}

// Written or dropped: the bytes no longer count against the bound, and writers held by it may
// go on.
void SessionOutput::Release(size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  unsentBytes_ -= bytes;
  if (roomWaiters_ > 0 && unsentBytes_ <= options_.writeQueueBytes) room_.notify_all();
}

void SessionOutput::MarkFailed(DWORD error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_ == 0) failed_ = error;
  room_.notify_all();
}

void SessionOutput::AllowDirectWrites(bool allowed) {
  std::lock_guard<std::mutex> lock(mutex_);
  directOk_ = allowed && outbox_.empty() && !sendEnded_;
}

// One non-blocking send of as much of `pieces` as the socket takes now; 0 when it takes nothing
// or fails (the asynchronous write that follows meets the error).
size_t SessionOutput::SendNow(std::span<const iovec> pieces, int flags) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(pieces.data());
  message.msg_iovlen = pieces.size();
  const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL | flags);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// ---- the I/O thread ----

void SessionOutput::OpenSession() {
  sessionOpen_ = true;
  AllowDirectWrites(QueueEmpty());
}

void SessionOutput::WatchEnd(bool watched) {
  std::lock_guard<std::mutex> watch(watchMutex_);
  endWatched_ = watched;
}

bool SessionOutput::TakeQuietEnd() {
  {
    std::lock_guard<std::mutex> watch(watchMutex_);
    if (!quietEnd_) return false;
    quietEnd_ = false;
  }
  sessionOpen_ = false;
  return true;
}

bool SessionOutput::StopWatching() {
  {
    std::lock_guard<std::mutex> watch(watchMutex_);
    endWatched_ = false;
  }
  return TakeQuietEnd();
}

void SessionOutput::SendFileResponse(std::string head, FileDescriptor file, uint64_t offset, uint64_t length,
                                     bool keepConnection) {
  Item item;
  item.bytes = std::move(head);
  item.file = std::move(file);
  item.offset = offset;
  item.length = length;
  Enqueue(std::move(item));
  Item end;
  end.endSession = true;
  end.keep = keepConnection;
  Enqueue(std::move(end));
}

bool SessionOutput::Close() {
  closed_ = true;
  AllowDirectWrites(false);
  MarkFailed(ERROR_NETNAME_DELETED);
  std::lock_guard<std::mutex> lock(mutex_);
  return sendEnded_;
}

// A deque takes its first block as it is made: made when output is first queued, the queue
// costs an idle connection nothing.
std::deque<SessionOutput::Item>& SessionOutput::Queue() {
  if (!queue_) queue_ = std::make_unique<std::deque<Item>>();
  return *queue_;
}

// What the sessions queued joins the write queue.
void SessionOutput::Flush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flushPosted_ = false;
    directOk_ = false;  // this thread writes from here on, until its queue is empty
    if (!outbox_.empty()) {
      std::deque<Item>& queue = Queue();
      for (Item& item : outbox_) queue.push_back(std::move(item));
      outbox_.clear();
    }
  }
  WriteNext();
}

// Output of the I/O thread itself takes the same queue.
void SessionOutput::Enqueue(Item item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unsentBytes_ += item.memory_bytes();
  }
  Queue().push_back(std::move(item));
  WriteNext();
}

// Items are started here and nowhere else. While the loop runs (an end of session in it may
// start the next request, whose output joins the queue) or a write it started is outstanding,
// the call returns at once, and the loop or that write's completion takes up the new work.
void SessionOutput::WriteNext() {
  if (writing_) return;
  writing_ = true;
  while (!QueueEmpty()) {
    if (!WriteFront()) return;  // the outstanding write's completion calls ContinueWriting
  }
  writing_ = false;
  if (sessionOpen_ && !closed_) AllowDirectWrites(true);
}

void SessionOutput::ReleaseStorage() {
  if (writing_ || !QueueEmpty()) return;
  queue_.reset();
  std::vector<asio::const_buffer>().swap(gathered_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (outbox_.empty()) std::vector<Item>().swap(outbox_);
  if (held_.empty()) std::string().swap(held_);
}

// In the completion of a write the loop left outstanding: the loop goes on.
void SessionOutput::ContinueWriting() {
  writing_ = false;
  WriteNext();
}

// Takes the front item as far as the socket allows now; false while a write of it is out.
bool SessionOutput::WriteFront() {
  Item& item = queue_->front();
  if (item.endSession) {
    const bool keep = item.keep;
    queue_->pop_front();
    sessionOpen_ = false;
    if (!closed_) listener_->OnResponseSent(keep);
    return true;
  }
  if (closed_) {
    FinishItem(ERROR_NETNAME_DELETED);
    return true;
  }
  return item.gatherable() ? WriteGathered() : WriteItemStages();
}

// The byte items at the front of the queue in one write: head, body pieces and framing.
bool SessionOutput::WriteGathered() {
  gathered_.clear();
  size_t items = 0;
  for (const Item& item : *queue_) {
    if (!item.gatherable() || gathered_.size() + 2 > kMaxGathered) break;
    if (!item.bytes.empty()) gathered_.emplace_back(item.bytes.data(), item.bytes.size());
    if (!item.tail.empty()) gathered_.emplace_back(item.tail.data(), item.tail.size());
    ++items;
  }
  const bool fileFollows = items < queue_->size() && (*queue_)[items].HasFilePart();
  const bool written =
      WriteThen(gathered_, fileFollows, [owner = listener_->KeepAlive(), this, items](const error_code& ec) {
        if (ec) return OnItemFailed(ec);
        FinishItems(items);
        ContinueWriting();
      });
  if (written) FinishItems(items);
  return written;
}

// Writes `buffers`: true when the socket took them all at once, else an asynchronous write of
// the rest calls `done`. When a file part comes next, the bytes are sent with MSG_MORE, so that
// a head and a small file leave in one segment rather than two.
template <class Done>
bool SessionOutput::WriteThen(const std::vector<asio::const_buffer>& buffers, bool fileFollows, Done done) {
  size_t sent = 0;
  if (fileFollows) {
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

// Writes the front item stage by stage: its bytes, its part of a file, its tail. False while a
// stage waits for the socket; the loop resumes the item at that stage.
bool SessionOutput::WriteItemStages() {
  Item& item = queue_->front();
  for (; item.stage != Item::Stage::kDone; item.NextStage()) {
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
bool SessionOutput::WriteStage(Item& item, error_code* ec) {
  switch (item.stage) {
    case Item::Stage::kBytes: return WriteStageBytes(item.bytes, item.HasFilePart());
    case Item::Stage::kFile: return SendFilePart(item, ec);
    case Item::Stage::kTail: return WriteStageBytes(item.tail, false);
    case Item::Stage::kDone: break;
  }
  return true;
}

bool SessionOutput::WriteStageBytes(const std::string& bytes, bool fileFollows) {
  if (bytes.empty()) return true;
  return WriteThen({asio::buffer(bytes)}, fileFollows, [owner = listener_->KeepAlive(), this](const error_code& ec) {
    if (ec) return OnItemFailed(ec);
    queue_->front().NextStage();
    ContinueWriting();
  });
}

bool SessionOutput::SendFilePart(Item& item, error_code* ec) {
  if (!item.file.valid()) return true;
  const int stopped = SendFileWhileTaken(item);
  if (stopped == 0) return true;
  if (stopped == EAGAIN || stopped == EINTR) {
    socket_.async_wait(ClientSocket::wait_write, [owner = listener_->KeepAlive(), this](const error_code& ec) {
      if (ec) return OnItemFailed(ec);
      ContinueWriting();
    });
    return false;
  }
  // The file ended early or the socket failed: the promised length cannot be kept.
  *ec = stopped == kFileEnded ? error_code(asio::error::eof) : error_code(stopped, boost::system::system_category());
  return false;
}

// In the completion of a write the loop left outstanding.
void SessionOutput::OnItemFailed(const error_code& ec) {
  FailFront(ec);
  ContinueWriting();  // fails what is still queued
}

// The front item cannot be written: it fails, and so does the connection.
void SessionOutput::FailFront(const error_code& ec) {
  const DWORD error = Win32ErrorOf(ec);
  MarkFailed(error);
  FinishItem(error);
  listener_->OnWriteFailed();
}

void SessionOutput::FinishItems(size_t count) {
  for (size_t i = 0; i < count; ++i) FinishItem(0);
}

void SessionOutput::FinishItem(DWORD error) {
  Item item = std::move(queue_->front());
  queue_->pop_front();
  Release(item.memory_bytes());
  item.file.reset();
  if (item.done) item.done(error, error ? 0 : item.total);
}

}  // namespace quorvel::httpd

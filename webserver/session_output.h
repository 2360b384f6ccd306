// session_output.h: SessionOutput, what one connection sends from its queue: the output of its
// extension sessions and its own large static files, in order, through one writer. It is the
// only state of a connection that other threads touch, under two locks: one for the output,
// held by a session's thread while it writes to the socket itself, and one for the watch of the
// session's end, which the I/O thread takes when the client's input or leaving wakes it, so
// that it never waits for such a write.
//
// Threads. Send, Hold, SendFile, SendHeld, WaitForRoom and EndSession may be called from any
// thread; every other function only on the connection's I/O thread. The queue has one writer,
// the I/O thread's WriteNext loop, with one exception: while a session runs and nothing is
// queued, a session's thread writes its output (bytes and file parts) to the socket itself,
// under the lock; completions are still reported from the I/O thread, after what was queued
// before them. The I/O thread takes that right away (under the lock) before it writes or closes
// the socket.
//
// Quiet ends. While the connection watches its socket for the session (a read armed, see
// WatchEnd), a session whose output all went out directly ends without a post to the I/O
// thread: the end is only noted, and the I/O thread takes it (TakeQuietEnd) when that read
// completes, at its sweep, or when the server stops.
#pragma once
#include <sys/uio.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/types.h"
#include "webserver/client_socket.h"
#include "webserver/extension_channel.h"
#include "webserver/file_descriptor.h"
#include "webserver/io_inbox.h"
#include "webserver/server_options.h"

namespace quorvel::httpd {

class SessionOutput {
 public:
  // What the connection does at the turns of its output; called on the I/O thread.
  class Listener {
   public:
    // The end of a response reached the front of the queue: all before it is out.
    virtual void OnResponseSent(bool keepConnection) = 0;
    // A write failed; the connection closes.
    virtual void OnWriteFailed() = 0;
    // What keeps the connection, and with it this output, alive while a write is out.
    virtual std::shared_ptr<void> KeepAlive() = 0;

   protected:
    ~Listener() = default;
  };

  // `socket` and `listener` outlive the output; `context` runs on the connection's I/O thread,
  // which `inbox` hands work to. `stopping` is the server's flag: once it is set, every end is
  // posted.
  SessionOutput(boost::asio::io_context& context, IoInbox& inbox, ClientSocket& socket, const ServerOptions& options,
                const std::atomic<bool>& stopping, Listener* listener)
      : context_(context), inbox_(inbox), socket_(socket), options_(options), stopping_(stopping),
        listener_(listener) {}
  SessionOutput(const SessionOutput&) = delete;
  SessionOutput& operator=(const SessionOutput&) = delete;

  // ---- any thread: the session's side, as ExtensionChannel describes it ----

  DWORD Send(std::string bytes, IoDone done);
  DWORD Hold(std::string bytes);
  DWORD SendFile(std::string head, FileDescriptor file, uint64_t offset, uint64_t length, std::string tail,
                 IoDone done, bool ending);
  // Sends the held head, if any, now: before a read of the body that the client may hold back
  // until it has the head.
  void SendHeld();
  DWORD WaitForRoom();
  // The end of the session's response: after it the connection's listener hears of it.
  void EndSession(bool keepConnection);

  // ---- the connection's I/O thread ----

  // A session starts: its plain output may go out on its own thread while nothing is queued.
  void OpenSession();
  // The connection has a read armed while the session runs (`watched`), or no longer: only
  // while it has may the session end quietly.
  void WatchEnd(bool watched);
  // True when the session ended quietly, its response all out and the connection kept: the
  // caller goes on as after OnResponseSent(true). The watch goes on while it has not ended.
  bool TakeQuietEnd();
  // The same, and the watch ends: the armed read came back.
  bool StopWatching();
  // A large static file: `head`, then `length` bytes of `file` from `offset`, then the end of
  // the response.
  void SendFileResponse(std::string head, FileDescriptor file, uint64_t offset, uint64_t length,
                        bool keepConnection);
  // The connection closes: no session thread writes to the socket from here on, and every
  // later write fails. What is queued fails at the next WriteNext. True when the sending side
  // had already ended (a response's last output went out with its end).
  bool Close();
  // The queue's one writer: whatever adds output or closes the connection calls it.
  void WriteNext();
  // Gives back the storage of the queues while nothing is queued: for a connection that waits
  // idle for its next request. The next queued output takes it again.
  void ReleaseStorage();

 private:
  // One piece of queued output of a session, or the marker of its end.
  struct Item {
    std::string bytes;
    FileDescriptor file;
    uint64_t offset = 0, length = 0;
    std::string tail;
    IoDone done;
    uint64_t total = 0;  // what the item carries, reported to `done` once it is out
    bool endSession = false;
    bool keep = false;
    bool ending = false;  // the response's last output: the sending side may end right after it
    enum class Stage { kBytes, kFile, kTail, kDone } stage = Stage::kBytes;

    bool gatherable() const { return !endSession && !file.valid() && stage == Stage::kBytes; }
    void NextStage() { stage = static_cast<Stage>(static_cast<int>(stage) + 1); }
    bool HasFilePart() const { return file.valid() && length > 0 && stage <= Stage::kFile; }
    bool empty() const { return bytes.empty() && !file.valid() && tail.empty() && !done && !endSession; }
    size_t memory_bytes() const { return bytes.size() + tail.size(); }
  };

  bool OnOwnThread() const { return context_.get_executor().running_in_this_thread(); }

  // From any thread.
  DWORD Post(Item item);
  void QueueLocked(Item item);
  void WriteNowLocked(Item& item);
  bool WriteBytesNow(std::string& first, std::string& second, bool fileFollows);
  bool SendFileNow(Item& item);
  int SendFileWhileTaken(Item& item);
  void PostFlush();
  void Release(size_t bytes);
  void MarkFailed(DWORD error);
  void AllowDirectWrites(bool allowed);
  void EndOutputLocked();
  size_t SendNow(std::span<const iovec> pieces, int flags);

  // On the I/O thread.
  std::deque<Item>& Queue();
  bool QueueEmpty() const { return !queue_ || queue_->empty(); }
  void Flush();
  void Enqueue(Item item);
  void ContinueWriting();
  bool WriteFront();
  bool WriteGathered();
  template <class Done>
  bool WriteThen(const std::vector<boost::asio::const_buffer>& buffers, bool fileFollows, Done done);
  bool WriteItemStages();
  bool WriteStage(Item& item, boost::system::error_code* ec);
  bool WriteStageBytes(const std::string& bytes, bool fileFollows);
  bool SendFilePart(Item& item, boost::system::error_code* ec);
  void OnItemFailed(const boost::system::error_code& ec);
  void FailFront(const boost::system::error_code& ec);
  void FinishItems(size_t count);
  void FinishItem(DWORD error);

  boost::asio::io_context& context_;
  IoInbox& inbox_;
  ClientSocket& socket_;
  const ServerOptions& options_;
  const std::atomic<bool>& stopping_;
  Listener* const listener_;

  // The I/O thread's own.
  std::unique_ptr<std::deque<Item>> queue_;        // being written, in order; made when first needed
  std::vector<boost::asio::const_buffer> gathered_;
  bool writing_ = false;                           // the writer's loop runs, or a write it started is out
  bool sessionOpen_ = false;                       // a session's output may go out directly
  bool closed_ = false;

  // Shared with the sessions' threads, under `mutex_`.
  std::mutex mutex_;
  std::condition_variable room_;
  std::vector<Item> outbox_;   // queued by sessions, not yet taken by the I/O thread
  std::string held_;           // a response head waiting for the output after it
  bool directOk_ = false;      // a session's thread may write to the socket itself
  bool sendEnded_ = false;     // the sending side was shut down early: nothing more goes out
  bool flushPosted_ = false;
  size_t unsentBytes_ = 0;     // queued bytes not yet written (file contents aside)
  int roomWaiters_ = 0;
  DWORD failed_ = 0;           // once set, the connection carries nothing more

  // The watch of the session's end, under `watchMutex_` (taken after `mutex_` where both are).
  std::mutex watchMutex_;
  bool endWatched_ = false;    // the I/O thread will see a quiet end without a post
  bool quietEnd_ = false;      // the session ended quietly; the I/O thread has not taken it yet
};

}  // namespace quorvel::httpd

// io_inbox.h: IoInbox, work that other threads hand to one I/O thread.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel::httpd {

// A post to the context itself interrupts the thread's reactor while it holds the context's
// lock, so the woken thread's first act is to wait for that lock: a second sleep and wake-up
// for every post. Here the poster takes a lock of its own, lets go of it, and only then wakes
// the thread through an eventfd its reactor watches; a burst of posts costs one wake-up.
class IoInbox {
 public:
  // Arms the watch of the eventfd on `context`, whose thread runs the posted work.
  explicit IoInbox(boost::asio::io_context& context);
  IoInbox(const IoInbox&) = delete;
  IoInbox& operator=(const IoInbox&) = delete;

  // Any thread; from the context's own thread the work goes to the context directly, which
  // needs no wake-up. Work still posted when the context stops is dropped with the inbox.
  void Post(std::function<void()> work);

  // While one lives on a thread, the wake-ups of that thread's posts wait for its end (the work
  // itself is handed over at once). A thread that posts while it holds a lock the I/O thread
  // takes opens one before the lock: woken sooner, the I/O thread would only block on it, and
  // where it shares the poster's processor, take that processor from the lock's holder first.
  // Nothing may wait for the I/O thread while one is open.
  class WakeAfterScope {
   public:
    WakeAfterScope();
    ~WakeAfterScope();
    WakeAfterScope(const WakeAfterScope&) = delete;
    WakeAfterScope& operator=(const WakeAfterScope&) = delete;
  };

 private:
  void Watch();
  void RunPosted();
  void Wake();

  boost::asio::io_context& context_;
  boost::asio::posix::stream_descriptor event_;
  uint64_t count_ = 0;  // what the watch reads: the eventfd's counter

  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;  // under `mutex_`
  bool woken_ = false;                         // under `mutex_`: a wake-up is on its way
  std::vector<std::function<void()>> running_;  // the I/O thread's own
};

}  // namespace quorvel::httpd

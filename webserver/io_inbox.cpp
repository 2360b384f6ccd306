// io_inbox.cpp: the eventfd wake-up and the hand-over of the posted work.
#include "webserver/io_inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <system_error>

namespace quorvel::httpd {

namespace {

int NewEventFd() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

// The wake-ups held back on this thread, and how many scopes hold them.
struct HeldWakes {
  int scopes = 0;
  std::vector<IoInbox*> inboxes;
};

thread_local HeldWakes t_held;

}  // namespace

IoInbox::WakeAfterScope::WakeAfterScope() { ++t_held.scopes; }

IoInbox::WakeAfterScope::~WakeAfterScope() {
  if (--t_held.scopes > 0) return;
  for (IoInbox* inbox : t_held.inboxes) inbox->Wake();
  t_held.inboxes.clear();
}

IoInbox::IoInbox(boost::asio::io_context& context) : context_(context), event_(context, NewEventFd()) { Watch(); }

void IoInbox::Post(std::function<void()> work) {
  if (context_.get_executor().running_in_this_thread()) return boost::asio::post(context_, std::move(work));
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(work));
    wake = !woken_;
    woken_ = true;
  }
  if (!wake) return;
  if (t_held.scopes > 0) return t_held.inboxes.push_back(this);
  Wake();
}

void IoInbox::Wake() {
  const uint64_t one = 1;
  // Cannot fail short of a counter near 2^64; the watch reads it back to zero each time.
  (void)::write(event_.native_handle(), &one, sizeof one);
}

// The read is tried at once and waits for the eventfd only when its counter is zero, so a
// wake-up written before the watch was armed again is not lost.
void IoInbox::Watch() {
  event_.async_read_some(boost::asio::buffer(&count_, sizeof count_),
                         [this](const boost::system::error_code& ec, size_t) {
                           if (ec) return;  // the inbox is going away with its context
                           RunPosted();
                           Watch();
                         });
}

void IoInbox::RunPosted() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.swap(posted_);
    woken_ = false;
  }
  for (auto& work : running_) work();
  running_.clear();
}

}  // namespace quorvel::httpd

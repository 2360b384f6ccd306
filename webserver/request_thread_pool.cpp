// request_thread_pool.cpp: a plain queue with worker threads.
#include "webserver/request_thread_pool.h"

namespace quorvel::httpd {
namespace {
// Worker threads take tasks from one queue, in the order posted, under a mutex and a condition
// variable. Stopping wins over queued work: a worker that wakes to find the stop flag set returns
// without looking at the queue. This flag is per thread.
thread_local bool t_request_thread = false;
}

RequestThreadPool::RequestThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

RequestThreadPool::~RequestThreadPool() { Stop(); }

bool RequestThreadPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void RequestThreadPool::Stop() {
  // Declared outside the locked block so that the dropped tasks are destroyed without the mutex
  // held, after the workers have been joined.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

bool RequestThreadPool::OnRequestThread() { return t_request_thread; }

void RequestThreadPool::Run() {
  t_request_thread = true;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace quorvel::httpd

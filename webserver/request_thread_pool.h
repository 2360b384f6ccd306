// request_thread_pool.h: the server's request threads. With --extension-calls threads,
// HttpExtensionProc and the I/O completion callbacks run here, so that an extension that
// blocks in a synchronous call stalls no socket.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::httpd {

class RequestThreadPool {
 public:
  explicit RequestThreadPool(unsigned threads);
  ~RequestThreadPool();  // Stop()
  RequestThreadPool(const RequestThreadPool&) = delete;
  RequestThreadPool& operator=(const RequestThreadPool&) = delete;

  // Runs `task` on a request thread; false once the pool has stopped.
  bool Post(std::function<void()> task);

  // Lets the running tasks finish, drops the queued ones and joins the threads.
  void Stop();

  // True on a thread of this kind of pool.
  static bool OnRequestThread();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel::httpd

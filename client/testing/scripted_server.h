// scripted_server.h: a test server on 127.0.0.1 that plays one script per accepted
// connection on its own thread: read a request, write canned bytes (at once or byte by
// byte), close or keep the connection. Every wait is bounded.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::test {

class CScriptedServer;

// One accepted connection, as a script sees it.
class CPeer {
 public:
  CPeer(int socket, CScriptedServer* server) : socket_(socket), server_(server) {}
  ~CPeer();
  CPeer(const CPeer&) = delete;
  CPeer& operator=(const CPeer&) = delete;

  // One request: the head and as many body bytes as its Content-Length gives. Recorded by
  // the server. Empty when the client closed or nothing came within the wait.
  std::string ReadRequest(std::chrono::milliseconds wait = std::chrono::seconds(5));
  void Write(std::string_view bytes);
  // One send per byte, with a short pause between, so that the client receives them apart.
  void WriteByteByByte(std::string_view bytes);
  // True when the client closes its side within `wait` (any bytes still coming are dropped).
  bool WaitForClientClose(std::chrono::milliseconds wait = std::chrono::seconds(5));
  void Close();

 private:
  int socket_;
  CScriptedServer* server_;
  std::string pending_;
};

class CScriptedServer {
 public:
  using Script = std::function<void(CPeer&)>;

  // Plays scripts[i] on the i-th accepted connection; a script is skipped when no
  // connection arrives within five seconds.
  explicit CScriptedServer(std::vector<Script> scripts);
  ~CScriptedServer();

  uint16_t Port() const { return port_; }
  // Waits for the scripts to end; afterwards their results may be read.
  void Join();
  std::vector<std::string> Requests() const;
  size_t Connections() const { return connections_; }

 private:
  friend class CPeer;
  void Run(std::vector<Script> scripts);
  void Record(std::string request);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// TCP segments with data that `socket` has sent so far (-1 when unknown).
int DataSegmentsSent(int socket);

// A port on 127.0.0.1 where nothing listens (bound, then closed).
uint16_t UnusedLoopbackPort();

// A listener on 127.0.0.1 whose accept queue is full: connects to it stay pending.
class CFullBacklogListener {
 public:
  CFullBacklogListener();
  ~CFullBacklogListener();
  uint16_t Port() const { return port_; }
  bool Ready() const { return ready_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
  std::vector<int> fillers_;
};

// A connected pair of sockets on 127.0.0.1 (client side, server side), both blocking.
struct LoopbackPair {
  int client = -1;
  int server = -1;
};
LoopbackPair MakeLoopbackPair();

}  // namespace quorvel::test

// connection.h: the I/O threads' state and the client connections that run on them. Each
// connection lives on one I/O thread (one io_context per thread), so its handlers never run
// concurrently; sessions of the extension on other threads reach it only through its output
// (SessionOutput, under a lock of its own) and posted operations.
#pragma once
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <thread>

#include "webserver/client_socket.h"
#include "webserver/io_inbox.h"
#include "webserver/server_options.h"
#include "webserver/server_settings.h"
#include "webserver/static_files.h"

namespace quorvel::httpd {

struct ExtensionHost;
class Connection;

using Clock = std::chrono::steady_clock;

// One I/O thread: its context, its connections and the clock its deadlines are read from
// (refreshed by the sweep, so that a busy connection does not ask the system for the time).
struct IoThread {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(context);
  boost::asio::steady_timer sweep{context};
  IoInbox inbox{context};  // what other threads hand to this one
  std::list<std::shared_ptr<Connection>> connections;
  Clock::time_point now = Clock::now();
  std::thread thread;
};

// What every connection of the server shares.
struct ServerCore {
  const ServerOptions& options;
  ServerSettings settings;  // filled in by the server before its first connection
  ExtensionHost* host;
  StaticFiles files;
  std::atomic<size_t> connections{0};
  std::atomic<int> activeRequests{0};
  std::atomic<bool> stopping{false};

  ServerCore(const ServerOptions& o, ExtensionHost* h) : options(o), host(h) {}
};

// The functions below run on `io`'s own thread.

// Serves an accepted client until it or the server closes the connection; `peer` and `local`
// are the two ends of the connection, as the accept found them.
void StartConnection(ServerCore* core, IoThread* io, ClientSocket socket,
                     const boost::asio::ip::tcp::endpoint& peer, const boost::asio::ip::tcp::endpoint& local);

// Closes the connections whose current step has run past its deadline at `io->now`.
void CloseExpiredConnections(IoThread* io);

// Closes the connections that wait for a request and have nothing buffered.
void CloseIdleConnections(IoThread* io);

// Closes every connection; sessions still open see their reads and writes fail.
void CloseConnections(IoThread* io);

}  // namespace quorvel::httpd

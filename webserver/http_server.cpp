// http_server.cpp: the listening socket and the I/O threads of quorvel-httpd. Accepted
// connections are dealt out to the I/O threads in turn; each thread sweeps its own
// connections once a second for deadlines.
#include "webserver/http_server.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "webserver/connection.h"
#include "webserver/extension_request.h"
#include "webserver/server_log.h"

namespace quorvel::httpd {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool IsAnyAddress(const asio::ip::address& address) {
  return address.is_v4() ? address.to_v4() == asio::ip::address_v4::any()
                         : address.to_v6() == asio::ip::address_v6::any();
}

// The host name for a server that listens on every address, else the address itself.
std::string DefaultServerName(const asio::ip::address& address) {
  if (IsAnyAddress(address)) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) return name;
  }
  return address.to_string();
}

std::string RealPathOr(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

void Sweep(IoThread* io) {
  io->sweep.expires_after(std::chrono::seconds(1));
  io->sweep.async_wait([io](const error_code& ec) {
    if (ec) return;
    io->now = Clock::now();
    CloseExpiredConnections(io);
    Sweep(io);
  });
}

// Runs the thread's context until it is stopped; a handler that throws is logged, not fatal.
void RunIoThread(IoThread* io) {
  for (;;) {
    try {
      io->context.run();
      return;
    } catch (const std::exception& e) {
      LogError(std::string("I/O thread: ") + e.what());
    }
  }
}

// Opens, binds and starts `listener` on `at`; `v6_only` keeps an IPv6 socket off IPv4.
error_code OpenListener(tcp::acceptor& listener, const tcp::endpoint& at, bool v6_only = false) {
  error_code ec;
  listener.open(at.protocol(), ec);
  if (!ec && v6_only) listener.set_option(asio::ip::v6_only(true), ec);
  if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener.bind(at, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace

struct HttpServer::Impl {
  Impl(const ServerOptions& options, ExtensionHost* host) : core(options, host) {}

  ServerCore core;
  std::vector<std::unique_ptr<IoThread>> threads;
  std::optional<tcp::acceptor> acceptor;
  // Beside 127.0.0.1, the same port on ::1: "localhost" resolves to ::1 first on many machines.
  std::optional<tcp::acceptor> loopback6;
  bool running = false;
  std::unique_ptr<asio::steady_timer> retry;
  size_t next_thread = 0;
  tcp::endpoint endpoint;

  bool Listen(std::string* error);
  void DescribeSite();
  void StartThreads();

  void Accept() { Accept(*acceptor); }

  void Accept(tcp::acceptor& listener) {
    IoThread& target = *threads[next_thread];
    next_thread = (next_thread + 1) % threads.size();
    listener.async_accept(target.context, [this, &target, &listener](const error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !listener.is_open()) return;
      if (ec) return RetryAcceptLater(listener, ec);
      if (core.connections.fetch_add(1) >= core.options.max_connections) {
        core.connections.fetch_sub(1);
        error_code ignored;
        socket.close(ignored);
      } else {
        asio::post(target.context, [this, &target, socket = std::move(socket)]() mutable {
          StartConnection(&core, &target, std::move(socket));
        });
      }
      Accept(listener);
    });
  }

  // Out of descriptors and the like: wait a little instead of spinning.
  void RetryAcceptLater(tcp::acceptor& listener, const error_code& ec) {
    LogError("accept failed: " + ec.message());
    retry->expires_after(std::chrono::milliseconds(100));
    retry->async_wait([this, &listener](const error_code& e) {
      if (!e && listener.is_open()) Accept(listener);
    });
  }

  // Best effort: a machine without IPv6 keeps the IPv4 listener alone.
  void ListenOnIpv6Loopback(IoThread& first) {
    if (endpoint.address() != asio::ip::address_v4::loopback()) return;
    loopback6.emplace(first.context);
    const tcp::endpoint at(asio::ip::address_v6::loopback(), endpoint.port());
    if (OpenListener(*loopback6, at, true)) loopback6.reset();
  }

  template <class F>
  void OnEveryThread(F f) {
    for (auto& t : threads) asio::post(t->context, [io = t.get(), f] { f(io); });
  }
};

bool HttpServer::Impl::Listen(std::string* error) {
  const ServerOptions& options = core.options;
  IoThread& first = *threads.front();
  error_code ec;
  tcp::resolver resolver(first.context);
  const auto results = resolver.resolve(options.listen_host, std::to_string(options.listen_port),
                                        tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    *error = "cannot resolve " + options.listen_host + ": " + ec.message();
    return false;
  }
  acceptor.emplace(first.context);
  const tcp::endpoint wanted = results.begin()->endpoint();
  ec = OpenListener(*acceptor, wanted);
  if (ec) {
    *error = "cannot listen on " + options.listen_host + ":" + std::to_string(options.listen_port) + ": " +
             ec.message();
    return false;
  }
  endpoint = acceptor->local_endpoint();
  ListenOnIpv6Loopback(first);
  return true;
}

void HttpServer::Impl::DescribeSite() {
  SiteInfo& site = core.host->site;
  site.root = RealPathOr(core.options.root);
  site.port = endpoint.port();
  site.local_host = endpoint.address().to_string();
  site.server_name = core.options.server_name;
  if (site.server_name.empty()) site.server_name = DefaultServerName(endpoint.address());
}

void HttpServer::Impl::StartThreads() {
  for (auto& t : threads) {
    IoThread* io = t.get();
    Sweep(io);
    io->thread = std::thread([io] { RunIoThread(io); });
  }
}

HttpServer::HttpServer(const ServerOptions& options, ExtensionHost* host)
    : impl_(std::make_unique<Impl>(options, host)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string* error) {
  const ServerOptions& options = impl_->core.options;
  if (!impl_->core.files.Open(options.root)) {
    *error = "cannot open the site folder " + options.root;
    return false;
  }
  unsigned count = options.io_threads;
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < count; ++i) impl_->threads.push_back(std::make_unique<IoThread>());

  if (!impl_->Listen(error)) return false;
  impl_->DescribeSite();
  impl_->retry = std::make_unique<asio::steady_timer>(impl_->threads.front()->context);
  impl_->Accept();
  if (impl_->loopback6) impl_->Accept(*impl_->loopback6);
  impl_->running = true;
  impl_->StartThreads();
  return true;
}

std::string HttpServer::listen_address() const {
  const auto address = impl_->endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(impl_->endpoint.port());
}

void HttpServer::StopAccepting() {
  impl_->core.stopping.store(true);
  if (impl_->threads.empty()) return;
  asio::post(impl_->threads.front()->context, [this] {
    error_code ec;
    impl_->acceptor->close(ec);
    if (impl_->loopback6) impl_->loopback6->close(ec);
    impl_->retry->cancel();
  });
  impl_->OnEveryThread([](IoThread* io) { CloseIdleConnections(io); });
}

bool HttpServer::WaitForIdle(std::chrono::milliseconds grace) {
  const auto until = Clock::now() + grace;
  while (Clock::now() < until) {
    if (impl_->core.active_requests.load() == 0 && impl_->core.host->open_sessions.load() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void HttpServer::CloseAllConnections() {
  if (!impl_->running) return;
  std::atomic<size_t> pending{impl_->threads.size()};
  impl_->OnEveryThread([&pending](IoThread* io) {
    CloseConnections(io);
    pending.fetch_sub(1);
  });
  while (pending.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void HttpServer::Stop() {
  if (!impl_->running) return;
  impl_->running = false;
  CloseAllConnections();
  impl_->OnEveryThread([](IoThread* io) {
    io->sweep.cancel();
    io->work.reset();
    io->context.stop();
  });
  for (auto& t : impl_->threads)
    if (t->thread.joinable()) t->thread.join();
  impl_->acceptor.reset();
  impl_->loopback6.reset();
  impl_->retry.reset();
  if (impl_->core.host->open_sessions.load() != 0) {
    // Sessions the extension never ended still hold their connections, whose sockets need
    // their I/O context: keep the contexts for the rest of the process.
    static auto* abandoned = new std::vector<std::unique_ptr<IoThread>>;
    for (auto& t : impl_->threads) abandoned->push_back(std::move(t));
  }
  impl_->threads.clear();
}

}  // namespace quorvel::httpd
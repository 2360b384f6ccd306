// http_server.h: the listening sockets, the I/O threads and the connections of quorvel-httpd.
// Requests for static files are answered on the I/O threads; script paths become sessions
// of the extension, called on the I/O threads or the request threads (--extension-calls).
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "webserver/server_options.h"

namespace quorvel::httpd {

class AccessLog;
struct ExtensionHost;

class HttpServer {
 public:
  // `accessLog` (null for none) and `host` must outlive the server.
  HttpServer(const ServerOptions& options, AccessLog* accessLog, ExtensionHost* host);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts the I/O threads. False with `error` set on failure.
  bool Start(std::string* error);

  // "127.0.0.1:8080" (IPv6 addresses in brackets), valid after Start.
  std::string listenAddress() const;

  // Stops accepting, closes idle connections, and lets busy ones close after their response.
  void StopAccepting();

  // Waits until no request is in flight and every session has ended, at most `grace`.
  bool WaitForIdle(std::chrono::milliseconds grace);

  // Closes every connection; sessions still open see their writes fail.
  void CloseAllConnections();

  // Ends the I/O threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::httpd

// gsoap_server.cpp: the conversion service's contract served by gSOAP, a peer for the
// interoperability tests and the benchmarks. One thread per connection, keep-alive on.
// Usage: quorvel_gsoap_server [--port N] (0, the default, takes any free port); prints
// "listening on http://127.0.0.1:PORT/" first, then serves until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "QuorvelServiceSoap.nsmap"
#include "soapQuorvelServiceSoapService.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

constexpr int kIoTimeoutSeconds = 30;

class ConversionService final : public QuorvelServiceSoapService {
 public:
  explicit ConversionService(struct soap* context) : QuorvelServiceSoapService(context) {}
  using QuorvelServiceSoapService::QuorvelServiceSoapService;

  int ConTempFah2Cel(double fahrenheit, double& result) override {
    result = (fahrenheit - 32) * 5 / 9;
    return SOAP_OK;
  }
  int ConTempCel2Fah(double celsius, double& result) override {
    result = celsius * 9 / 5 + 32;
    return SOAP_OK;
  }
  // Connections are served on copies made by soap_copy; this one is never used.
  QuorvelServiceSoapService* copy() override { return nullptr; }
};

void Configure(struct soap* context) {
  context->send_timeout = kIoTimeoutSeconds;
  context->recv_timeout = kIoTimeoutSeconds;
  context->max_keep_alive = 1 << 30;  // the default ends a connection after 100 calls
  context->bind_flags = SO_REUSEADDR;
}

void ServeConnection(struct soap* context) {
  {
    ConversionService connection(context);
    connection.serve();
  }
  soap_destroy(context);
  soap_end(context);
  soap_free(context);
}

int BoundPort(SOAP_SOCKET socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("Usage: %s [--port N]\nServes ConTempFah2Cel and ConTempCel2Fah (urn:QuorvelService, "
                  "rpc/encoded) on 127.0.0.1:N; N = 0 takes any free port.\n", argv[0]);
      return 0;
    }
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      continue;
    }
    std::fprintf(stderr, "%s: unknown argument %s (try --help)\n", argv[0], arg.c_str());
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ConversionService listener(SOAP_IO_KEEPALIVE);
  Configure(listener.soap);
  listener.soap->accept_timeout = 1;  // wakes up to look at the stop flag
  if (!soap_valid_socket(listener.bind("127.0.0.1", port, 1024))) {
    listener.soap_stream_fault(std::cerr);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d/\n", BoundPort(listener.soap->master));
  std::fflush(stdout);

  while (!g_stop) {
    if (!soap_valid_socket(listener.accept())) {
      if (listener.soap->errnum == 0) continue;  // the accept time-out
      if (g_stop) break;
      continue;
    }
    struct soap* connection = soap_copy(listener.soap);
    if (!connection) {
      soap_force_closesock(listener.soap);
      continue;
    }
    connection->accept_timeout = 0;
    std::thread(ServeConnection, connection).detach();
  }
  return 0;
}

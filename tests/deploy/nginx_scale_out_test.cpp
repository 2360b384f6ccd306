// nginx_scale_out_test.cpp: the shipped nginx front end (deploy/nginx/quorvel.conf with its
// addresses and certificate replaced for the run) terminating TLS for three quorvel-httpd back
// ends on loopback. One back end is killed in the middle of a checked load and started again:
// no call may fail or get a wrong answer, and every back end must take a share.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "tests/deploy/deploy_fixture.h"
#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::deploy::testing {
namespace {

namespace fs = std::filesystem;
using service::testing::ListeningProcess;
using service::testing::ProgramResult;
using service::testing::RunProgram;
using Clock = std::chrono::steady_clock;

constexpr long kCalls = 20000;
constexpr int kBackEnds = 3;

// A port free at the time of the call, for nginx, whose configuration needs it in advance.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    address.sin_port = 0;
  close(fd);
  return ntohs(address.sin_port);
}

// Replaces every match of `pattern` in `text` by `replacement`; false when there was none.
bool Substitute(std::string* text, const std::string& pattern, const std::string& replacement) {
  const std::regex re(pattern);
  if (!std::regex_search(*text, re)) return false;
  *text = std::regex_replace(*text, re, replacement);
  return true;
}

class ScaleOutTest : public ::testing::Test {
 protected:
  struct BackEnd {
    std::unique_ptr<ListeningProcess> process;
    int port = 0;
    fs::path log;
  };

  void SetUp() override {
    for (const char* tool : {QUORVEL_TOOL_NGINX, QUORVEL_TOOL_OPENSSL, QUORVEL_TOOL_CURL})
      if (std::string(tool).empty()) GTEST_SKIP() << "nginx, openssl and curl are needed; one is not installed";
    https_port_ = FreePort();
    http_port_ = FreePort();
    ASSERT_TRUE(https_port_ > 0 && http_port_ > 0 && https_port_ != http_port_);
    ASSERT_NO_FATAL_FAILURE(MakeCertificate());
    fs::create_directories(folder_.base() / "tmp");
    for (int i = 0; i < kBackEnds; ++i) {
      back_ends_[i].log = folder_.base() / ("back_end_" + std::to_string(i) + ".log");
      ASSERT_NO_FATAL_FAILURE(StartBackEnd(&back_ends_[i]));
    }
    ASSERT_NO_FATAL_FAILURE(StartNginx());
  }

  void TearDown() override {
    StopNginx();
    for (BackEnd& b : back_ends_)
      if (b.process) b.process->Stop();
  }

  void MakeCertificate() {
    const ProgramResult made =
        RunProgram(QUORVEL_TOOL_OPENSSL,
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost", "-keyout", Path("key.pem"), "-out", Path("cert.pem")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // Starts `b` on its port (any free port the first time); it names nginx's https address as its own.
  void StartBackEnd(BackEnd* b) {
    b->process = std::make_unique<ListeningProcess>();
    ASSERT_TRUE(
        b->process->Start(QUORVEL_HTTPD_BINARY,
                          {"--root", QUORVEL_SITE_DIR, "--extension", QUORVEL_ISAPI_LIBRARY, "--listen",
                           "127.0.0.1:" + std::to_string(b->port), "--threads", "2", "--access-log", b->log.string(),
                           "--server-name", "localhost", "--server-port", std::to_string(https_port_), "--https"},
                          {"TMPDIR=" + Path("tmp")}));
    b->port = b->process->port();
  }

  // The shipped configuration with this run's ports, back ends and certificate.
  std::string FrontEndConfiguration() {
    std::string conf = ReadText(fs::path(QUORVEL_SOURCE_DIR) / "deploy/nginx/quorvel.conf");
    std::string servers;
    for (const BackEnd& b : back_ends_) servers += "    server 127.0.0.1:" + std::to_string(b.port) + "$1;\n";
    const std::string address = "\\n    server [0-9.]+:[0-9]+([^;\\n]*);";
    EXPECT_TRUE(Substitute(&conf, address + "(" + address + ")*", "\n" + servers)) << "upstream servers";
    EXPECT_TRUE(Substitute(&conf, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(https_port_) + " ssl;"));
    EXPECT_TRUE(Substitute(&conf, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port_) + ";"));
    EXPECT_TRUE(Substitute(&conf, "\\n *listen \\[::\\]:[0-9]+[^;]*;", ""));
    EXPECT_TRUE(Substitute(&conf, "ssl_certificate +[^;]+;", "ssl_certificate " + Path("cert.pem") + ";"));
    EXPECT_TRUE(Substitute(&conf, "ssl_certificate_key +[^;]+;", "ssl_certificate_key " + Path("key.pem") + ";"));
    return conf;
  }

  void StartNginx() {
    std::string temp;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      temp += std::string("  ") + kind + "_temp_path " + Path(kind) + ";\n";
    folder_.Write("nginx.conf", std::string("daemon off;\nworker_processes 2;\n") +
                                    (geteuid() == 0 ? "user root;\n" : "") + "pid " + Path("nginx.pid") +
                                    ";\nerror_log " + Path("error.log") +
                                    " warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n" + temp +
                                    FrontEndConfiguration() + "}\n");
    nginx_ = std::async(std::launch::async, [this] {
      return RunProgram(QUORVEL_TOOL_NGINX,
                        {"-p", folder_.base().string(), "-c", Path("nginx.conf"), "-e", Path("error.log")}, {},
                        std::chrono::minutes(5));
    });
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!httpd::testing::RawConnection(https_port_).ok() || !httpd::testing::RawConnection(http_port_).ok()) {
      ASSERT_EQ(nginx_.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
          << "nginx stopped: " << nginx_.get().err << ReadText(Path("error.log"));
      ASSERT_LT(Clock::now(), until) << "nginx does not listen";
    }
  }

  void StopNginx() {
    if (!nginx_.valid()) return;
    const pid_t pid = std::atoi(ReadText(Path("nginx.pid")).c_str());
    if (pid > 0) kill(pid, SIGTERM);
    const ProgramResult ended = nginx_.get();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
  }

  std::string Path(const std::string& name) const { return (folder_.base() / name).string(); }

  // Conversions a back end has answered (lines of its access log).
  static long Answered(const BackEnd& b) {
    const std::string log = ReadText(b.log);
    return std::count(log.begin(), log.end(), '\n');
  }
  long AnsweredByAll() const {
    long total = 0;
    for (const BackEnd& b : back_ends_) total += Answered(b);
    return total;
  }
  // Waits until the back ends have answered `calls` in all (false if the load ended first).
  bool WaitForAnswers(long calls, std::future<ProgramResult>* load) const {
    while (AnsweredByAll() < calls)
      if (load->wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return false;
    return true;
  }

  std::future<ProgramResult> Load(long calls, int connections) const {
    return std::async(std::launch::async, [this, calls, connections] {
      return RunProgram(QUORVEL_SOAP_LOAD,
                        {"--port", std::to_string(http_port_), "--connections", std::to_string(connections), "--calls",
                         std::to_string(calls), "--seconds", "150"},
                        {}, std::chrono::seconds(160));
    });
  }

  // curl over https with the run's certificate, the name resolved to loopback.
  ProgramResult Curl(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-sS",
                                    "--max-time",
                                    "20",
                                    "--cacert",
                                    Path("cert.pem"),
                                    "--resolve",
                                    "localhost:" + std::to_string(https_port_) + ":127.0.0.1"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(QUORVEL_TOOL_CURL, all);
  }
  std::string HttpsUrl(const std::string& target) const {
    return "https://localhost:" + std::to_string(https_port_) + target;
  }

  httpd::testing::TempSite folder_;
  int https_port_ = 0, http_port_ = 0;
  BackEnd back_ends_[kBackEnds];
  std::future<ProgramResult> nginx_;
};

TEST_F(ScaleOutTest, TheWsdlThroughTheFrontEndNamesItsPublicHttpsAddress) {
  const ProgramResult wsdl = Curl({HttpsUrl("/bin/Quorvel.dll?Handler=Default&wsdl")});
  ASSERT_EQ(wsdl.exit_code, 0) << wsdl.err;
  EXPECT_NE(wsdl.out.find("<soap:address location=\"" + HttpsUrl("/bin/Quorvel.dll?Handler=Default") + "\"/>"),
            std::string::npos)
      << wsdl.out;
  const ProgramResult page = Curl({"-o", "/dev/null", "-w", "%{http_code}", HttpsUrl("/index.html")});
  EXPECT_EQ(page.out, "200");
}

TEST_F(ScaleOutTest, ABackEndKilledAndRestartedUnderLoadCostsNoCall) {
  BackEnd& victim = back_ends_[1];
  constexpr int kConnections = 16;
  std::future<ProgramResult> load = Load(kCalls, kConnections);
  ASSERT_TRUE(WaitForAnswers(kCalls / 4, &load)) << "the load ended before the kill";
  kill(victim.process->pid(), SIGKILL);
  EXPECT_EQ(victim.process->Stop(), 128 + SIGKILL);
  const long before_kill = Answered(victim);
  // Conversions over https go on as well while the back end is away.
  for (const char* value : {"212", "-40"}) {
    const ProgramResult call =
        Curl({"-H", "SOAPAction: \"#ConTempFah2Cel\"", "-H", "Content-Type: text/xml", "--data-binary",
              "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
              "<q:ConTempFah2Cel xmlns:q=\"urn:QuorvelService\"><dFahrenheit>" +
                  std::string(value) + "</dFahrenheit></q:ConTempFah2Cel></soap:Body></soap:Envelope>",
              HttpsUrl("/bin/Quorvel.dll?Handler=Default")});
    EXPECT_EQ(call.exit_code, 0) << call.err;
    EXPECT_NE(call.out.find(std::string(">") + (value == std::string("212") ? "100" : "-40") + "</return>"),
              std::string::npos)
        << call.out;
  }
  ASSERT_TRUE(WaitForAnswers(kCalls / 2, &load)) << "the load ended before the restart";
  ASSERT_NO_FATAL_FAILURE(StartBackEnd(&victim));
  const long at_restart = Answered(victim);
  const ProgramResult result = load.get();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("answers " + std::to_string(kCalls) + " errors 0 "), std::string::npos) << result.out;
  std::vector<long> spread;
  for (const BackEnd& b : back_ends_) spread.push_back(Answered(b));

  // Passive failure detection lets the restarted back end in again once its rest (fail_timeout)
  // is over; checked calls go on until it has had some.
  long extra_calls = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(30);
       Answered(victim) == at_restart && Clock::now() < until;) {
    const ProgramResult more = Load(100, 2).get();
    EXPECT_EQ(more.exit_code, 0) << more.out << more.err;
    extra_calls += 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("%ld calls through nginx: %s", kCalls, result.out.c_str());
  std::printf(
      "spread over the back ends: %ld %ld %ld (the killed one %ld before the kill); after its restart it "
      "had %ld of %ld more calls\n",
      spread[0], spread[1], spread[2], before_kill, Answered(victim) - at_restart, extra_calls);
  for (const long share : spread) EXPECT_GT(share, kCalls / 20);
  EXPECT_GT(before_kill, 0);
  EXPECT_GT(Answered(victim), at_restart) << "the restarted back end never got a request";
  // A back end logs a call once its answer is out, so the kill may take the lines of the calls
  // it had in hand (one per connection at most) with it.
  EXPECT_GE(AnsweredByAll(), kCalls + extra_calls + 2 - kConnections);
}

}  // namespace
}  // namespace quorvel::deploy::testing

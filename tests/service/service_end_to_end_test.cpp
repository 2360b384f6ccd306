// service_end_to_end_test.cpp: the whole system in real processes: quorvel-httpd on a free
// port with the extension and a site whose bin/ holds Quorvel.dll, called by QuorvelClient,
// by curl with the client's exact envelope, by raw HTTP for every fault, by the gSOAP client
// generated from the service's WSDL, and by the checking load generator.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/quorvel/wsdl_document.h"
#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::service::testing {
namespace {

namespace fs = std::filesystem;
using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::RawConnection;
using httpd::testing::TempSite;

// Runs the server as a real process for each test and judges it from outside, by the answers it
// sends, its access log and its exit. The fixture lays out a site with the service library in
// bin/, starts the server with a small body limit, and stops it after the test to check exit code
// and error output. Calls go out in two ways: through client programs run by RunProgram, whose
// printed output is compared, or as HTTP text that Post builds and a raw connection or Fetch
// sends. Tests that need an optional program skip themselves when its path is empty.
constexpr char kPath[] = "/bin/Quorvel.dll?Handler=Default";
// Small enough to exceed cheaply, yet well above the 431 bytes of kClientEnvelope, so ordinary
// calls pass under the same setting.
constexpr int kBodyLimit = 2048;  // the service's body limit in these tests

// The exact 431 bytes the client writes for ConTempFah2Cel(212).
const std::string kClientEnvelope =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body "
    "soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><snp:ConTempFah2Cel "
    "xmlns:snp=\"urn:QuorvelService\"><dFahrenheit>212</dFahrenheit></snp:ConTempFah2Cel></soap:Body>"
    "</soap:Envelope>";

// Inserts `body` unescaped, so a caller can pass padding, unknown operations or broken parameters;
// it must declare the prefix of its own operation element.
std::string Envelope(const std::string& body) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// Builds a whole request as text. `action` is written as it stands, quotes included: an empty
// string leaves the header out, while a string of two quote characters sends a SOAPAction with an
// empty quoted value. No Connection header is sent, so by the HTTP/1.1 default the connection may
// stay open for another call.
std::string Post(const std::string& body, const std::string& action = "\"#ConTempFah2Cel\"",
                 const std::string& method = "POST") {
  std::string request = method + " " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n";
  if (!action.empty()) request += "SOAPAction: " + action + "\r\n";
  // The length is taken from the body itself, so it matches even for an empty one: Post("") ends
  // in "Content-Length: 0" and the blank line.
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A file that does not exist yet reads as an empty string rather than an error, which lets
// AccessLog poll before the server has written anything.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServiceEndToEndTest : public ::testing::Test {
 protected:
  // The bin folder must exist before the library is copied into it. If the ASSERT on Start fails,
  // gtest skips the test body but still runs TearDown.
  void SetUp() override {
    fs::create_directories(site_.site() / "bin");
    fs::copy_file(QUORVEL_SERVICE_LIBRARY, site_.site() / "bin" / "Quorvel.dll");
    site_.Write("site/index.html", "<html><body>Quorvel</body></html>");
    ASSERT_TRUE(server_.Start(site_, {"--access-log", AccessLogPath().string()},
                              {"QUORVEL_MAX_SOAP_BODY=" + std::to_string(kBodyLimit)}))
        << server_.Stderr();
  }

  // The server must stop cleanly, with nothing reported by the sanitizers of such a build.
  void TearDown() override {
    // Stop comes before the error output is read, because some sanitizer reports, such as those
    // for leaks, are written only as the process exits.
    const int code = server_.Stop(SIGTERM);
    const std::string err = server_.Stderr();
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    // The undefined behaviour sanitizer words its reports as "runtime error" and by default lets
    // the program go on, so neither the exit code nor the search for "Sanitizer" is enough to
    // notice them.
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }

  int port() const { return server_.port(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string Url() const { return "http://" + Host() + kPath; }
  fs::path AccessLogPath() const { return site_.base() / "access.log"; }

  // The access log once it holds `lines` lines (bounded wait).
  std::vector<std::string> AccessLog(size_t lines) const {
    // Rereads the whole file on each try, up to 200 times with 25 ms between, so it gives up after
    // about 5 seconds. It then returns whatever is there, which may be fewer lines than asked for:
    // check the size before indexing.
    std::vector<std::string> out;
    for (int attempt = 0; attempt < 200; ++attempt) {
      out.clear();
      std::istringstream in(ReadFile(AccessLogPath()));
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return out;
  }

  // Declared before server_ so that it is destroyed after it: the site's files outlive the server
  // object that was started on them.
  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

TEST_F(ServiceEndToEndTest, QuorvelClientConvertsBothWays) {
  const std::string client = QUORVEL_CLIENT_BINARY;
  if (client.empty()) GTEST_SKIP() << "QuorvelClient is not built here (QUORVEL_BUILD_GUI is off)";
  // Worked values: (212 - 32) * 5 / 9 = 100 and 37.5 * 9 / 5 + 32 = 99.5. The scales meet at -40,
  // which also checks that a leading minus is taken as part of the value and not as an option.
  struct Case {
    std::string option, value, printed;
  } cases[] = {{"--f2c", "212", "100"}, {"--c2f", "37.5", "99.5"}, {"--f2c", "-40", "-40"}, {"--c2f", "-40", "-40"}};
  for (const Case& c : cases) {
    const ProgramResult run = RunProgram(client, {"--host", Host(), c.option, c.value}, {QUORVEL_CLIENT_ENV});
    EXPECT_EQ(run.exit_code, 0) << c.option << ' ' << c.value << ": " << run.err;
    EXPECT_EQ(run.out, c.printed + "\n") << c.option << ' ' << c.value;
  }
}

TEST_F(ServiceEndToEndTest, QuorvelClientRefusesAValueThatIsNotADecimalNumberBeforeCalling) {
  const std::string client = QUORVEL_CLIENT_BINARY;
  if (client.empty()) GTEST_SKIP() << "QuorvelClient is not built here (QUORVEL_BUILD_GUI is off)";
  // These are near misses that a lenient parser such as strtod would accept in whole or in part: a
  // decimal comma, a hexadecimal number, trailing letters, nothing at all, and a leading blank.
  struct Case {
    std::string option, value;
  } cases[] = {{"--f2c", "1,5"}, {"--c2f", "0x10"}, {"--f2c", "12abc"}, {"--c2f", ""}, {"--f2c", " 12"}};
  for (const Case& c : cases) {
    const ProgramResult run = RunProgram(client, {"--host", Host(), c.option, c.value}, {QUORVEL_CLIENT_ENV});
    // Exit code 2 means bad usage; a call that fails gives 1, as the interoperability test
    // expects, so the two cases stay apart.
    EXPECT_EQ(run.exit_code, 2) << c.option << " \"" << c.value << "\": " << run.out;
    EXPECT_EQ(run.out, "") << c.option << " \"" << c.value << "\"";
    EXPECT_NE(run.err.find("Usage: QuorvelClient"), std::string::npos) << run.err;
  }
}

TEST_F(ServiceEndToEndTest, CurlPostingTheClientsExactEnvelopeGetsReturn100) {
  const std::string curl = QUORVEL_CURL;
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  // Guards the copy of the envelope above: an edit that changes its length fails here instead of
  // quietly testing a different request.
  ASSERT_EQ(kClientEnvelope.size(), 431u);
  const fs::path file = site_.base() / "request.xml";
  site_.Write("request.xml", kClientEnvelope);
  // The -i option puts the response headers into the output, where the checks below look for them,
  // and --data-binary sends the file's bytes unchanged. The 10-second limit is shorter than
  // RunProgram's default of 30, so a stuck call ends with curl's own exit code.
  const ProgramResult run =
      RunProgram(curl, {"-s", "-i", "--max-time", "10", "-H", "Content-Type: text/xml; charset=utf-8", "-H",
                        "SOAPAction: \"#ConTempFah2Cel\"", "--data-binary", "@" + file.string(), Url()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Without a fail option curl exits with 0 even on an HTTP error, so the status line is checked
  // separately. Searching backwards from position 0 tests only whether the output starts with this
  // text.
  EXPECT_EQ(run.out.rfind("HTTP/1.1 200", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("<snp:ConTempFah2CelResponse xmlns:snp=\"urn:QuorvelService\">"
                         "<return>100</return></snp:ConTempFah2CelResponse>"),
            std::string::npos)
      << run.out;
}

TEST_F(ServiceEndToEndTest, BadRequestsGetTheirFaultsAndTheConnectionEnds) {
  const std::string op = "<q:ConTempFah2Cel xmlns:q=\"urn:QuorvelService\">";
  // The cases get further into the request one by one: not XML, empty, XML but no envelope,
  // unknown operation, then a parameter that is missing, repeated or not a number. An empty body
  // is expected to give the same fault as malformed text.
  struct Case {
    std::string body, code, text;
  } cases[] = {
      {"this is not xml", "soap:Client", "not well-formed"},
      {"", "soap:Client", "not well-formed"},
      {"<a><b>1</b></a>", "soap:Client", "not a SOAP envelope"},
      {Envelope("<q:Convert xmlns:q=\"urn:QuorvelService\"><x>1</x></q:Convert>"), "soap:Client",
       "Unknown operation Convert"},
      {Envelope(op + "</q:ConTempFah2Cel>"), "soap:Client", "Missing parameter dFahrenheit"},
      {Envelope(op + "<dFahrenheit>1</dFahrenheit><dFahrenheit>2</dFahrenheit></q:ConTempFah2Cel>"), "soap:Client",
       "more than once"},
      {Envelope(op + "<dFahrenheit>warm</dFahrenheit></q:ConTempFah2Cel>"), "soap:Client", "is not a double"},
  };
  for (const Case& c : cases) {
    // A new connection for each case, since the server is expected to close it after a fault.
    RawConnection connection(port());
    ASSERT_TRUE(connection.Send(Post(c.body)));
    HttpResponse response;
    ASSERT_TRUE(connection.ReadResponse(&response)) << c.text;
    EXPECT_EQ(response.status, 500) << c.text;
    EXPECT_EQ(response.header("Content-Type"), "text/xml; charset=utf-8") << c.text;
    EXPECT_EQ(response.header("Connection"), "close") << c.text;
    EXPECT_NE(response.body.find("<faultcode>" + c.code + "</faultcode>"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find(c.text), std::string::npos) << c.text << " in " << response.body;
    EXPECT_TRUE(connection.ClosedByServer()) << c.text;
  }
}

TEST_F(ServiceEndToEndTest, AnswersKeepTheConnectionForTheNextCall) {
  RawConnection connection(port());
  for (int call = 0; call < 3; ++call) {
    ASSERT_TRUE(connection.Send(Post(kClientEnvelope)));
    HttpResponse response;
    ASSERT_TRUE(connection.ReadResponse(&response)) << call;
    EXPECT_EQ(response.status, 200);
    // The length has to be exact here: on a connection that stays open it is what tells the client
    // where this answer ends and the next begins.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
    EXPECT_NE(response.body.find(">100</return>"), std::string::npos) << response.body;
  }
}

TEST_F(ServiceEndToEndTest, ABodyOverTheLimitGetsAFaultAndTheConnectionEnds) {
  // The padding alone is 2048 bytes, so any envelope around it goes over the limit. The call
  // inside is otherwise valid, which leaves size as the only reason for a refusal.
  const std::string padded = Envelope(std::string(kBodyLimit, ' ') +
                                      "<q:ConTempFah2Cel xmlns:q=\"urn:QuorvelService\"><dFahrenheit>1"
                                      "</dFahrenheit></q:ConTempFah2Cel>");
  RawConnection connection(port());
  ASSERT_TRUE(connection.Send(Post(padded)));
  HttpResponse response;
  ASSERT_TRUE(connection.ReadResponse(&response));
  EXPECT_EQ(response.status, 413);
  EXPECT_NE(response.body.find("<faultcode>soap:Client</faultcode>"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("larger than " + std::to_string(kBodyLimit) + " bytes"), std::string::npos);
  EXPECT_TRUE(connection.ClosedByServer());
}

// The service answers it with a fault of its own, so the host adds no HTML page.
TEST_F(ServiceEndToEndTest, APostWithoutSoapActionGetsAClientFault) {
  const HttpResponse response = httpd::testing::Fetch(port(), Post(kClientEnvelope, ""));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.header("content-type"), "text/xml; charset=utf-8");
  EXPECT_NE(response.body.find("<faultcode>soap:Client</faultcode>"), std::string::npos) << response.body;
  EXPECT_EQ(response.body.find("<html>"), std::string::npos) << response.body;
}

TEST_F(ServiceEndToEndTest, OtherMethodsGet405) {
  // Body and SOAPAction are those of a call that succeeds with POST, so only the method can cause
  // the 405.
  for (const std::string method : {"PUT", "DELETE", "OPTIONS"}) {
    const HttpResponse response = httpd::testing::Fetch(port(), Post(kClientEnvelope, "\"#ConTempFah2Cel\"", method));
    EXPECT_EQ(response.status, 405) << method << ": " << response.raw;
  }
}

TEST_F(ServiceEndToEndTest, SoapActionsOfEveryFormAreAccepted) {
  // The last form names no operation, so the service can learn it only from the element inside the
  // body.
  for (const std::string action :
       {"\"#ConTempFah2Cel\"", "#ConTempFah2Cel", "\"urn:QuorvelService#ConTempFah2Cel\"", "\"\""}) {
    const HttpResponse response = httpd::testing::Fetch(port(), Post(kClientEnvelope, action));
    EXPECT_EQ(response.status, 200) << action;
    EXPECT_NE(response.body.find(">100</return>"), std::string::npos) << action << ": " << response.body;
  }
}

TEST_F(ServiceEndToEndTest, TheWsdlComesOnceFromTheServiceThenFromThePageCache) {
  const std::string target = std::string(kPath) + "&wsdl";
  // The Host header names another site: the shared page must not depend on it.
  const HttpResponse first = httpd::testing::Fetch(port(), httpd::testing::Get(target, ""));
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.header("Content-Type"), "text/xml; charset=utf-8");
  // The expected text is built in this process by the same function, with the server's real
  // address and without the &wsdl part of the query.
  EXPECT_EQ(first.body, ServiceWsdl("http://127.0.0.1:" + std::to_string(port()) + kPath));
  // The page is stored as its session ends, which is logged just after; the client may have
  // the whole answer before that.
  ASSERT_EQ(AccessLog(1).size(), 1u);

  RawConnection again(port());
  again.timeout = std::chrono::seconds(5);
  ASSERT_TRUE(again.Send(httpd::testing::Get(target)));
  HttpResponse second;
  ASSERT_TRUE(again.ReadResponse(&second));
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, first.body);
  // A cached page is transmitted from its file and the connection closed after it.
  EXPECT_TRUE(again.ClosedByServer());

  // The handler notes each WSDL it builds in the access log; the cached answer has no note.
  const std::vector<std::string> log = AccessLog(2);
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[0].find("wsdl"), std::string::npos) << log[0];
  // The quotes matter: the request's own query contains wsdl too, so a search for the bare word
  // could match a line that has no note.
  EXPECT_EQ(log[1].find("\"wsdl\""), std::string::npos) << log[1];
}

TEST_F(ServiceEndToEndTest, TheGsoapClientFromTheServiceWsdlCallsBothOperations) {
  const std::string gsoap = QUORVEL_GSOAP_CLIENT;
  if (gsoap.empty()) GTEST_SKIP() << "gSOAP is not installed";
  const ProgramResult run = RunProgram(gsoap, {Url(), "--f2c", "212", "--c2f", "37.5", "--f2c", "-40"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "100\n99.5\n-40\n");
  // Many calls over one keep-alive connection.
  const ProgramResult repeated = RunProgram(gsoap, {Url(), "--c2f", "37.5", "--repeat", "200"});
  EXPECT_EQ(repeated.exit_code, 0) << repeated.err;
  // The rate differs from run to run, so only the converted value and the label before the figure
  // are compared.
  EXPECT_EQ(repeated.out.rfind("99.5\nconversions/s ", 0), 0u) << repeated.out;
}

TEST_F(ServiceEndToEndTest, ShortLoadGetsEveryAnswerRight) {
  // The load runs for 3 seconds; the 30-second limit only ends a hung run, which then shows as
  // exit code -1.
  const ProgramResult run = RunProgram(QUORVEL_SOAP_LOAD, {"--port", std::to_string(port()), "--connections", "64",
                                                           "--seconds", "3"},
                                       {}, std::chrono::seconds(30));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" errors 0 "), std::string::npos) << run.out;
  std::printf("load: %s", run.out.c_str());
}

}  // namespace
}  // namespace quorvel::service::testing

// service_replay_test.cpp: Quorvel.dll's answers, replayed against the bytes it gave when they
// were recorded: every successful call, the WSDL and the guide page, then every fault. A change
// of the service's code must leave them as they are. With QUORVEL_REPLAY_RECORD=1 the test
// writes the answers it gets into tests/service/replay/ instead (and fails, so it is noticed).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::service::testing {
namespace {

namespace fs = std::filesystem;
using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::RawConnection;
using httpd::testing::TempSite;

// Sends fixed HTTP requests to a server started for the test and compares each reply, byte for
// byte, with a file named after the case. Envelope and Call build the XML; Post, PostSoap12 and
// Get wrap it into complete requests; Answers and Faults collect these into lists. ReplayAll works
// through a list in order, reduces each reply with Shape and then compares it, or writes it when
// recording. Both sides of the comparison have gone through Shape, so a change there makes every
// recorded file out of date.
constexpr char kPath[] = "/bin/Quorvel.dll";
// Used twice: as the server's setting and as the padding of fault_body_too_large. There 2048
// spaces plus the envelope around them exceed the limit whatever the envelope's own length is. The
// other bodies have to stay below it, or they would no longer test what their names say.
constexpr int kBodyLimit = 2048;

// Answers and Faults write into the same folder, so a name may occur only once across both lists;
// a duplicate would overwrite the other case's file while recording.
struct Replay {
  const char* name;  // file name in tests/service/replay/
  // The whole request, head and body, sent unchanged.
  std::string request;
};

// The body goes in unescaped, so a case can pass markup, two operations or nothing at all.
std::string Envelope(const std::string& body) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// The operation carries the q prefix but the parameter has none, and as no default namespace is
// declared it belongs to no namespace. The value is not escaped.
std::string Call(const std::string& operation, const std::string& parameter, const std::string& value) {
  return Envelope("<q:" + operation + " xmlns:q=\"urn:QuorvelService\"><" + parameter + ">" + value + "</" +
                  parameter + "></q:" + operation + ">");
}

// The action is passed with its own quotes. The default fits ConTempFah2Cel, so the ConTempCel2Fah
// cases have to name theirs.
std::string Post(const std::string& body, const std::string& action = "\"#ConTempFah2Cel\"",
                 const std::string& method = "POST") {
  // The method is a parameter for the sake of fault_method_put, which sends an otherwise ordinary
  // call as PUT.
  std::string request = method + " " + kPath + "?Handler=Default HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: text/xml; charset=utf-8\r\n";
  // An empty action drops the header line altogether, as in fault_no_soapaction, while "\"\""
  // sends the header with an empty quoted value, as in c2f_header_and_prefixes.
  if (!action.empty()) request += "SOAPAction: " + action + "\r\n";
  // The length is taken from the body in bytes, so it also holds for an empty body, which is sent
  // with Content-Length: 0.
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A SOAP 1.2 call: the action travels in the media type, with no SOAPAction header.
std::string PostSoap12(const std::string& body) {
  return std::string("POST ") + kPath + "?Handler=Default HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/soap+xml; charset=utf-8; action=\"urn:QuorvelService#ConTempFah2Cel\"\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The query is used as written, which lets wsdl_other_spelling vary both the case and the order of
// its parts.
std::string Get(const std::string& query) {
  return std::string("GET ") + kPath + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The client's exact 431-byte request for ConTempFah2Cel(212).
const std::string kClientEnvelope =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body "
    "soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><snp:ConTempFah2Cel "
    "xmlns:snp=\"urn:QuorvelService\"><dFahrenheit>212</dFahrenheit></snp:ConTempFah2Cel></soap:Body>"
    "</soap:Envelope>";

// The expected values are not in this list but in the recorded files. A new row therefore needs a
// recording first: without its file ReplayAll stops at that row and leaves the later ones
// unchecked.
std::vector<Replay> Answers() {
  // The same kind of call as another toolkit may write it: an XML declaration, other prefixes, a
  // header block without mustUnderstand, a typed parameter and blanks around 21.5.
  const std::string gsoapStyle =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:qs=\"urn:QuorvelService\"><SOAP-ENV:Header><t:Trace xmlns:t=\"urn:x\">1</t:Trace></SOAP-ENV:Header>"
      "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<qs:ConTempCel2Fah><dCelsius xsi:type=\"xsd:double\"> 21.5 </dCelsius></qs:ConTempCel2Fah>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
  // The inputs sit at the edges of a double as well as in its middle: -40 is the same on both
  // scales, -4.9e-324 is the smallest magnitude a double can hold, 1e400 is beyond its range, and
  // 1.7976931348623157e308 fits but leaves the range once multiplied by 9/5.
  return {
      {"f2c_client_212", Post(kClientEnvelope)},
      {"f2c_minus_40", Post(Call("ConTempFah2Cel", "dFahrenheit", "-40"))},
      {"f2c_98_6", Post(Call("ConTempFah2Cel", "dFahrenheit", "98.6"))},
      {"f2c_zero", Post(Call("ConTempFah2Cel", "dFahrenheit", "0"))},
      {"f2c_large", Post(Call("ConTempFah2Cel", "dFahrenheit", "1.5e300"))},
      {"f2c_tiny", Post(Call("ConTempFah2Cel", "dFahrenheit", "-4.9e-324"))},
      {"f2c_beyond_range", Post(Call("ConTempFah2Cel", "dFahrenheit", "1e400"))},
      {"f2c_infinity", Post(Call("ConTempFah2Cel", "dFahrenheit", "INF"))},
      {"f2c_not_a_number", Post(Call("ConTempFah2Cel", "dFahrenheit", "NaN"))},
      {"c2f_37_5", Post(Call("ConTempCel2Fah", "dCelsius", "37.5"), "\"#ConTempCel2Fah\"")},
      {"c2f_absolute_zero", Post(Call("ConTempCel2Fah", "dCelsius", "-273.15"), "\"#ConTempCel2Fah\"")},
      {"c2f_fraction", Post(Call("ConTempCel2Fah", "dCelsius", "0.1"), "\"#ConTempCel2Fah\"")},
      {"c2f_overflow", Post(Call("ConTempCel2Fah", "dCelsius", "1.7976931348623157e308"), "\"#ConTempCel2Fah\"")},
      {"c2f_large", Post(Call("ConTempCel2Fah", "dCelsius", "123456789.123456789"), "\"#ConTempCel2Fah\"")},
      {"c2f_header_and_prefixes", Post(gsoapStyle, "\"\"")},
      {"wsdl", Get("Handler=Default&wsdl")},
      {"wsdl_other_spelling", Get("WSDL&Handler=Default")},
      {"guide_page", Get("Handler=Default")},
  };
}

// Many of these requests differ from a good call in one point only, so that the recorded fault can
// be traced to that point.
std::vector<Replay> Faults() {
  // Only the opening tag. Each case adds the content and the closing tag itself, and so can leave
  // the parameter out, repeat it or put text beside it.
  const std::string op = "<q:ConTempFah2Cel xmlns:q=\"urn:QuorvelService\">";
  return {
      {"fault_not_xml", Post("this is not xml")},
      {"fault_empty_body", Post("")},
      {"fault_not_envelope", Post("<a><b>1</b></a>")},
      {"fault_unknown_operation", Post(Envelope("<q:Convert xmlns:q=\"urn:QuorvelService\"><x>1</x></q:Convert>"))},
      {"fault_other_namespace",
       Post(Envelope("<q:ConTempFah2Cel xmlns:q=\"urn:Other\"><dFahrenheit>1</dFahrenheit></q:ConTempFah2Cel>"))},
      {"fault_missing_parameter", Post(Envelope(op + "</q:ConTempFah2Cel>"))},
      {"fault_parameter_twice",
       Post(Envelope(op + "<dFahrenheit>1</dFahrenheit><dFahrenheit>2</dFahrenheit></q:ConTempFah2Cel>"))},
      {"fault_unknown_parameter", Post(Envelope(op + "<dCelsius>1</dCelsius></q:ConTempFah2Cel>"))},
      {"fault_not_a_double", Post(Call("ConTempFah2Cel", "dFahrenheit", "12abc"))},
      {"fault_empty_value", Post(Envelope(op + "<dFahrenheit/></q:ConTempFah2Cel>"))},
      {"fault_markup_value", Post(Envelope(op + "<dFahrenheit><v>1</v></dFahrenheit></q:ConTempFah2Cel>"))},
      {"fault_text_in_operation", Post(Envelope(op + "x<dFahrenheit>1</dFahrenheit></q:ConTempFah2Cel>"))},
      {"fault_no_operation", Post(Envelope(""))},
      {"fault_two_operations", Post(Envelope(op + "<dFahrenheit>1</dFahrenheit></q:ConTempFah2Cel>" + op +
                                             "<dFahrenheit>1</dFahrenheit></q:ConTempFah2Cel>"))},
      {"fault_must_understand",
       Post("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><h:T "
            "xmlns:h=\"urn:h\" soap:mustUnderstand=\"1\"/></soap:Header><soap:Body/></soap:Envelope>")},
      {"fault_version_mismatch",
       Post("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>")},
      {"fault_doctype", Post("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>")},
      {"fault_body_too_large", Post(Envelope(std::string(kBodyLimit, ' ') + op +
                                             "<dFahrenheit>1</dFahrenheit></q:ConTempFah2Cel>"))},
      {"fault_no_soapaction", Post(kClientEnvelope, "")},
      {"fault_soap12",
       PostSoap12("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><q:ConTempFah2Cel "
                  "xmlns:q=\"urn:QuorvelService\"><dFahrenheit>1</dFahrenheit></q:ConTempFah2Cel></e:Body>"
                  "</e:Envelope>")},
      {"fault_method_put", Post(kClientEnvelope, "\"#ConTempFah2Cel\"", "PUT")},
  };
}

// The answer as the service shapes it: the status line, the header fields the service sets,
// and the body. Date, Server and the framing the server adds are left out.
std::string Shape(const HttpResponse& response) {
  // The status line is cut before its line end, which is then added again; the rest of the head is
  // picked field by field below.
  std::string out = response.head.substr(0, response.head.find("\r\n")) + "\r\n";
  // The fixed order of names makes the result independent of the order in which the server sends
  // its fields. A field that is absent adds no line, so one that appears or vanishes still shows
  // up as a difference.
  for (const char* name : {"content-type", "content-length", "connection", "allow"}) {
    if (response.has(name)) out += std::string(name) + ": " + response.header(name) + "\r\n";
  }
  // The blank line separates head and body as in a real response; the body is kept byte for byte.
  return out + "\r\n" + response.body;
}

// Every test gets its own site folder and its own server, so nothing one list leaves behind in the
// server can change the answers to the other.
class ServiceReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library has to be stored under the folder and name that kPath asks for.
    fs::create_directories(site_.site() / "bin");
    fs::copy_file(QUORVEL_SERVICE_LIBRARY, site_.site() / "bin" / "Quorvel.dll");
    // The WSDL takes its address from these settings. Fixed values keep the recorded bytes valid
    // whatever port the server really listens on, which is server_.port().
    ASSERT_TRUE(server_.Start(site_, {"--server-name", "replay.test", "--server-port", "8080"},
                              {"QUORVEL_MAX_SOAP_BODY=" + std::to_string(kBodyLimit)}))
        << server_.Stderr();
  }
  // The server stops cleanly, with nothing reported by the sanitizers of such a build.
  void TearDown() override {
    // Stopping comes before the two searches, because a sanitizer may report only when the process
    // ends, as it does for leaks.
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
    EXPECT_EQ(server_.Stderr().find("Sanitizer"), std::string::npos) << server_.Stderr();
    EXPECT_EQ(server_.Stderr().find("runtime error"), std::string::npos) << server_.Stderr();
  }

  // An ASSERT here returns from this helper, so the remaining replays are skipped, while TearDown
  // still runs and checks the server.
  void ReplayAll(const std::vector<Replay>& replays) {
    // Only the exact value "1" records; any other value, or none, compares.
    const char* record = std::getenv("QUORVEL_REPLAY_RECORD");
    const fs::path folder = fs::path(QUORVEL_REPLAY_DIR);
    for (const Replay& replay : replays) {
      // A new connection for each replay keeps an answer after which the server closes, or bytes
      // left over from it, from affecting the next case.
      RawConnection connection(server_.port());
      ASSERT_TRUE(connection.Send(replay.request)) << replay.name;
      HttpResponse response;
      ASSERT_TRUE(connection.ReadResponse(&response)) << replay.name;
      const fs::path file = folder / (std::string(replay.name) + ".http");
      if (record && std::string(record) == "1") {
        // The file is replaced if it exists, and closed at the end of this statement. The folder
        // must already be there, since ofstream does not create one.
        std::ofstream(file, std::ios::binary) << Shape(response);
        ADD_FAILURE() << "recorded " << file;
        continue;
      }
      std::ifstream in(file, std::ios::binary);
      // A missing recording ends the run here instead of being compared as an empty answer.
      ASSERT_TRUE(in) << file;
      // The braces matter: with parentheses this line could be parsed as the declaration of a
      // function.
      const std::string recorded{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(Shape(response), recorded) << replay.name;
    }
  }

  // Declared before server_, so it is destroyed after it and the folder outlives the process that
  // uses it.
  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

// The test body runs after SetUp has started the server, and is skipped if that failed.
TEST_F(ServiceReplayTest, AnswersAreTheRecordedBytes) { ReplayAll(Answers()); }

TEST_F(ServiceReplayTest, FaultsAreTheRecordedBytes) { ReplayAll(Faults()); }

}  // namespace
}  // namespace quorvel::service::testing

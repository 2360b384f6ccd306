// service_test.cpp: the conversion service (the kit's handler over its table) against a
// recording context and the real XML reader: answers, faults, the WSDL and what it lets the
// page cache keep.
#include <gtest/gtest.h>

#include <string>

#include "apps/quorvel/temperature_operations.h"
#include "sdk/soap_service/soap_envelope.h"
#include "sdk/soap_service/soap_service_handler.h"
#include "sdk/soap_service/testing/recording_context.h"
#include "shared/packed_status.h"

namespace quorvel::service {
namespace {

using soap_service::CSoapServiceHandler;
using soap_service::SoapServiceSettings;
using soap_service::testing::ReaderProvider;

// A call of the conversion service as the client makes it.
struct FakeContext : soap_service::testing::RecordingContext {
  // Defaults for a POST of the Fahrenheit operation; a test overrides or erases what it needs
  // before calling Serve.
  FakeContext() {
    extraPath = "/bin/Quorvel.dll";
    variables["HTTP_SOAPACTION"] = "\"#ConTempFah2Cel\"";
  }
};

// The response to the client's ConTempFah2Cel(212), untyped as the client's value is.
std::string Response100() {
  // (212 - 32) * 5 / 9 is exactly 100, so the text can be compared without rounding.
  return soap_service::ResponseEnvelope("urn:QuorvelService", "ConTempFah2Cel", "return", "", "100");
}

class ConversionHandlerTest : public ::testing::Test {
 protected:
  // Takes one handler through its whole life in the order flags, InitRequest, ServeRequest,
  // EndRequest, Release, and returns what ServeRequest returned. The context must be filled in
  // beforehand; the answer is then read from its recorded fields.
  DWORD Serve(FakeContext& context, SoapServiceSettings settings = {}) {
    auto* handler = new CSoapServiceHandler(TemperatureService(), settings);
    DWORD flags = 0;
    EXPECT_EQ(handler->GetHandlerFlags(&flags), 0u);
    EXPECT_EQ(flags, HF_USE_CACHE);
    HostRequest request{};
    request.serverContext = &context;
    // Comes after the test has assigned the body and before the handler can read any of it.
    context.SetReadPosition();
    EXPECT_EQ(handler->InitRequest(&request, &provider_), 0u);
    const DWORD status = handler->ServeRequest(&request, &provider_);
    handler->EndRequest();
    // Gives up the reference held since new. The status was saved earlier because the handler must
    // not be touched after this.
    handler->Release();
    return status;
  }

  // Declares the soap, xsi and xsd prefixes, so a body may use xsi:nil without declaring it. The
  // body is inserted as it stands, which lets cases pass raw markup.
  static std::string Envelope(const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Body>" + body + "</soap:Body></soap:Envelope>";
  }

  // Shared by all Serve calls of one test; the handler gets its XML reader through it.
  ReaderProvider provider_;
};

// The exact request the client writes for ConTempFah2Cel(212).
const char kClientRequest[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body "
    "soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><snp:ConTempFah2Cel "
    "xmlns:snp=\"urn:QuorvelService\"><dFahrenheit>212</dFahrenheit></snp:ConTempFah2Cel></soap:Body>"
    "</soap:Envelope>";

// The parameter carries no xsi:type, and neither does the returned value; the next test covers the
// typed form.
TEST_F(ConversionHandlerTest, AnswersTheClientsRequestWithAnRpcEncodedResponse) {
  FakeContext context;
  context.body = kClientRequest;
  // Pins the literal to the client's byte count. The body limit tests below use the same request,
  // so a change to it moves their boundaries too.
  ASSERT_EQ(context.body.size(), 431u);
  EXPECT_EQ(Serve(context), 0u);
  EXPECT_EQ(context.sentStatus, "200 OK");
  EXPECT_TRUE(context.keepConnection);
  EXPECT_EQ(context.written, Response100());
  // Response100 comes from the kit's own envelope writer, so the comparison above would miss a
  // mistake in that writer. This one checks the markup literally.
  EXPECT_NE(context.written.find("<snp:ConTempFah2CelResponse xmlns:snp=\"urn:QuorvelService\">"
                                 "<return>100</return>"),
            std::string::npos);
  // The length is that of the bytes actually written, and the empty line ends the header block.
  EXPECT_EQ(context.sentHeaders, "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                     std::to_string(context.written.size()) + "\r\n\r\n");
  EXPECT_EQ(context.logged, "ConTempFah2Cel");
}

// Varies what a client may legally choose: an unquoted SOAPAction, an XML declaration, other
// prefixes, a namespace declared on the envelope, indentation, and a header entry that need not be
// understood. The values are exact in binary, for example 37.5 * 9 / 5 + 32 = 99.5.
TEST_F(ConversionHandlerTest, ConvertsBothWaysWhateverPrefixesAndBlanksTheClientUses) {
  struct Case {
    std::string operation, parameter, value, result;
  } cases[] = {{"ConTempCel2Fah", "dCelsius", "37.5", "99.5"},
               {"ConTempFah2Cel", "dFahrenheit", " -40 ", "-40"},
               {"ConTempCel2Fah", "dCelsius", "-40", "-40"},
               {"ConTempCel2Fah", "dCelsius", "100", "212"}};
  for (const auto& c : cases) {
    FakeContext context;
    context.variables["HTTP_SOAPACTION"] = "urn:QuorvelService#" + c.operation;
    context.body = "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns1=\"urn:QuorvelService\">\n"
                   "  <SOAP-ENV:Header><t:Trace xmlns:t=\"urn:x\">1</t:Trace></SOAP-ENV:Header>\n"
                   "  <SOAP-ENV:Body>\n    <ns1:" + c.operation + ">\n      <" + c.parameter +
                   " xsi:type=\"xsd:double\">" + c.value + "</" + c.parameter + ">\n    </ns1:" +
                   c.operation + ">\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
    EXPECT_EQ(Serve(context), 0u) << c.operation;
    // The request typed its parameter as xsd:double, so the answer types its return value as well.
    EXPECT_NE(context.written.find("<return xsi:type=\"xsd:double\">" + c.result + "</return>"), std::string::npos)
        << context.written;
  }
}

// Covers each stage at which a call can fail: parsing, the envelope, its version and headers,
// finding the operation, and matching and reading parameters. Each case names a fragment of the
// message, so the right refusal must be the one that fired.
TEST_F(ConversionHandlerTest, RefusesBadRequestsWithClientFaults) {
  // Only the start tag; each case that uses it adds its own content and end tag.
  const std::string op = "<q:ConTempFah2Cel xmlns:q=\"urn:QuorvelService\">";
  struct Case {
    std::string body, code, text;
  } cases[] = {
      {"this is not xml", "soap:Client", "not well-formed"},
      {"<a><b>1</b></a>", "soap:Client", "not a SOAP envelope"},
      {Envelope("<q:Convert xmlns:q=\"urn:QuorvelService\"><x>1</x></q:Convert>"), "soap:Client", "Unknown operation Convert"},
      {Envelope("<q:ConTempFah2Cel xmlns:q=\"urn:Other\"><dFahrenheit>1</dFahrenheit></q:ConTempFah2Cel>"),
       "soap:Client", "Unknown operation"},
      {Envelope(op + "</q:ConTempFah2Cel>"), "soap:Client", "Missing parameter dFahrenheit"},
      {Envelope(op + "<dFahrenheit>1</dFahrenheit><dFahrenheit>2</dFahrenheit></q:ConTempFah2Cel>"), "soap:Client",
       "more than once"},
      {Envelope(op + "<dCelsius>1</dCelsius></q:ConTempFah2Cel>"), "soap:Client", "Unknown parameter dCelsius"},
      {Envelope(op + "<dFahrenheit>12abc</dFahrenheit></q:ConTempFah2Cel>"), "soap:Client", "is not a double"},
      {Envelope(op + "<dFahrenheit/></q:ConTempFah2Cel>"), "soap:Client", "is not a double"},
      {Envelope(op + "<dFahrenheit> \n </dFahrenheit></q:ConTempFah2Cel>"), "soap:Client", "is not a double"},
      {Envelope(op + "<dFahrenheit xsi:nil=\"true\"/></q:ConTempFah2Cel>"), "soap:Client", "is not a double"},
      {Envelope(op + "<dFahrenheit><v>1</v></dFahrenheit></q:ConTempFah2Cel>"), "soap:Client", "not markup"},
      {Envelope(""), "soap:Client", "no operation element"},
      {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><h:T "
       "xmlns:h=\"urn:h\" soap:mustUnderstand=\"1\"/></soap:Header><soap:Body/></soap:Envelope>",
       "soap:MustUnderstand", "header"},
      {"<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
       "soap:VersionMismatch", "SOAP 1.1"},
      {"<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>", "soap:Client", "DTDs are not accepted"},
  };
  for (const auto& c : cases) {
    FakeContext context;
    context.body = c.body;
    // SOAP 1.1 over HTTP sends faults with status 500, even when the client is to blame. The
    // returned status carries a suberror, while the fault document itself has already been written
    // to the context.
    EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_NO_PROCESS)) << c.body;
    EXPECT_EQ(context.sentStatus, "500 Internal Server Error");
    EXPECT_NE(context.written.find("<faultcode>" + c.code + "</faultcode>"), std::string::npos) << context.written;
    EXPECT_NE(context.written.find(c.text), std::string::npos) << c.text << " in " << context.written;
    EXPECT_FALSE(context.keepConnection);  // an error status ends the connection
    EXPECT_EQ(context.logged, "");
  }
}

// Here the length is known in advance: 431 bytes against a limit of 100.
TEST_F(ConversionHandlerTest, RefusesABodyOverTheLimitWithoutReadingIt) {
  FakeContext context;
  context.body = kClientRequest;
  SoapServiceSettings settings;
  settings.maxBodyBytes = 100;
  EXPECT_EQ(Serve(context, settings), PackStatus(413, SUBERR_NO_PROCESS));
  EXPECT_EQ(context.sentStatus, "413 Content Too Large");
  EXPECT_NE(context.written.find("larger than 100 bytes"), std::string::npos);
  EXPECT_FALSE(context.keepConnection);  // the unread body must not be taken for the next request
}

// Read to the end when it fits the limit; refused, having read one byte past the limit and no
// more, when it does not.
TEST_F(ConversionHandlerTest, ReadsABodyOfUnknownLengthToItsEndOrRefusesItPastTheLimit) {
  // The first two limits sit on the boundary: 431 equals the request and is answered, 430 is one
  // short and is refused. The limit of 5 is smaller than the 10 bytes preloaded before any read.
  const std::string request = kClientRequest;
  struct Case {
    DWORD limit;
    bool answered;
  } cases[] = {{DWORD(request.size()), true}, {DWORD(request.size() - 1), false}, {100, false}, {5, false}};
  for (const Case& c : cases) {
    FakeContext context;
    context.body = request;
    context.lengthUnknown = true;
    SoapServiceSettings settings;
    settings.maxBodyBytes = c.limit;
    if (c.answered) {
      EXPECT_EQ(Serve(context, settings), 0u) << c.limit;
      EXPECT_EQ(context.written, Response100());
      continue;
    }
    EXPECT_EQ(Serve(context, settings), PackStatus(413, SUBERR_NO_PROCESS)) << c.limit;
    EXPECT_NE(context.written.find("larger than " + std::to_string(c.limit) + " bytes"), std::string::npos)
        << context.written;
    // The extra byte proves that the body is too long: a limit of 430 stops at 431 and 100 stops
    // at 101. With 5 the result is 10, since the preloaded bytes already exceed the limit and
    // nothing more is read.
    EXPECT_EQ(context.readPosition(), std::max<size_t>(c.limit + 1, 10)) << c.limit;  // 10: the preload
    EXPECT_FALSE(context.keepConnection);
  }
}

// An exception while the body is read must not leave ServeRequest. It becomes a Server fault,
// because the request itself is valid.
TEST_F(ConversionHandlerTest, AnUnexpectedFailureGetsAServerFault) {
  FakeContext context;
  context.body = kClientRequest;
  context.readThrows = true;
  EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_NO_PROCESS));
  EXPECT_EQ(context.sentStatus, "500 Internal Server Error");
  EXPECT_NE(context.written.find("<faultcode>soap:Server</faultcode>"), std::string::npos) << context.written;
  EXPECT_FALSE(context.keepConnection);
}

TEST_F(ConversionHandlerTest, APostWithoutSoapActionGetsAClientFault) {
  FakeContext context;
  // Removes the header that the constructor sets. The body stays valid, so only the missing header
  // can cause the fault.
  context.variables.erase("HTTP_SOAPACTION");
  context.body = kClientRequest;
  EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_NO_PROCESS));
  EXPECT_NE(context.written.find("<faultcode>soap:Client</faultcode>"), std::string::npos) << context.written;
  EXPECT_NE(context.written.find("SOAPAction"), std::string::npos) << context.written;
}

// Every spelling of the WSDL's query gets the document; only the documented one is kept in the
// page cache, with an expiry, so that distinct queries cannot each leave a cached page.
TEST_F(ConversionHandlerTest, ServesTheWsdlAndLetsThePageCacheKeepOnlyItsDocumentedUrl) {
  // Only the first spelling is kept. The others differ in case, order, an extra field, a trailing
  // equals sign or a repeated field, and each would be a separate cache key for the same document.
  struct Case {
    const char* query;
    bool kept;
  } cases[] = {{"Handler=Default&wsdl", true},      {"Handler=Default&WSDL", false},
               {"wsdl&Handler=Default", false},     {"Handler=Default&wsdl&x=1", false},
               {"Handler=Default&wsdl=", false},    {"Handler=Default&wsdl&wsdl", false}};
  for (const Case& c : cases) {
    FakeContext context;
    context.method = "GET";
    context.query = c.query;
    // The Host header is chosen by the client. The address must instead use the server's own name,
    // or a cached page would hand one client's host to others.
    context.variables["HTTP_HOST"] = "evil.test";
    EXPECT_EQ(Serve(context), 0u) << c.query;
    EXPECT_EQ(context.recording, c.kept ? TRUE : FALSE) << c.query;
    // The high half of the expiry stays zero unless the handler sets one; any present-day FILETIME
    // has it nonzero.
    EXPECT_EQ(context.expiry.dwHighDateTime != 0, c.kept) << c.query;
    EXPECT_NE(context.written.find("<soap:address location=\"http://example.test:8080/bin/Quorvel.dll?Handler=Default\"/>"),
              std::string::npos) << c.query;
    EXPECT_EQ(context.written.find("evil.test"), std::string::npos) << c.query;
    EXPECT_NE(context.written.find("soapAction=\"#ConTempCel2Fah\""), std::string::npos) << c.query;
    EXPECT_EQ(context.logged, "wsdl") << c.query;
  }
}

// Behind a TLS terminator the server says HTTPS "on", and the WSDL sends clients there.
TEST_F(ConversionHandlerTest, TheWsdlAddressFollowsTheServersScheme) {
  struct Case {
    const char* https;  // nullptr: the server has no such variable
    const char* port;
    const char* address;
  } cases[] = {{"on", "443", "https://example.test/"},     {"ON", "8443", "https://example.test:8443/"},
               {"off", "443", "http://example.test:443/"}, {nullptr, "80", "http://example.test/"}};
  for (const Case& c : cases) {
    FakeContext context;
    context.method = "GET";
    context.query = "Handler=Default&wsdl";
    context.variables["SERVER_PORT"] = c.port;
    // Skipping the assignment keeps an absent variable distinct from one that says "off"; both
    // must give http.
    if (c.https != nullptr) context.variables["HTTPS"] = c.https;
    EXPECT_EQ(Serve(context), 0u) << c.address;
    const std::string location = std::string("<soap:address location=\"") + c.address + "bin/Quorvel.dll?Handler=Default\"/>";
    EXPECT_NE(context.written.find(location), std::string::npos) << c.address << "\n" << context.written;
  }
}

TEST_F(ConversionHandlerTest, KeepsOtherAnswersOutOfThePageCache) {
  FakeContext guide;
  guide.method = "GET";
  // A plain GET answers with the guide page. The page counts as success, but this return value
  // tells the host not to cache it.
  EXPECT_EQ(Serve(guide), HTTP_SUCCESS_NO_CACHE);
  EXPECT_NE(guide.written.find("ConTempFah2Cel"), std::string::npos);

  // A fresh context, so that nothing recorded for the guide can satisfy the checks on PUT.
  FakeContext put;
  put.method = "PUT";
  EXPECT_EQ(Serve(put), PackStatus(405, SUBERR_NO_PROCESS));
  EXPECT_EQ(put.sentStatus, "405 Method Not Allowed");
  // HTTP requires a 405 answer to list the methods that are allowed.
  EXPECT_NE(put.sentHeaders.find("Allow: GET, POST\r\n"), std::string::npos);
  EXPECT_FALSE(put.recording);
}

}  // namespace
}  // namespace quorvel::service

// service_test.cpp: the conversion service (the kit's handler over its table) against a
// recording context and the real XML reader: answers, faults, the WSDL and what it lets the
// page cache keep.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "apps/quorvel/temperature_operations.h"
#include "sdk/soap_service/soap_envelope.h"
#include "sdk/soap_service/soap_service_handler.h"
#include "platform/com/com.h"
#include "platform/sax/sax.h"
#include "platform/win32/last_error.h"
#include "shared/packed_status.h"
#include "shared/page_cache_control.h"

namespace quorvel::service {
namespace {

using soap_service::CSoapServiceHandler;
using soap_service::SoapServiceSettings;

// A request as a handler sees it, recording the response it is given.
class FakeContext final : public IHttpServerContext, public IPageCacheControl {
 public:
  std::string method = "POST", query = "Handler=Default", extraPath = "/bin/Quorvel.dll", body;
  std::map<std::string, std::string> variables = {
      {"HTTP_SOAPACTION", "\"#ConTempFah2Cel\""}, {"SERVER_NAME", "example.test"}, {"SERVER_PORT", "8080"}};
  bool recorder = true;  // offers IPageCacheControl, as a recording context does
  std::string sentHeaders, sentStatus, written;
  BOOL keepConnection = FALSE, recording = TRUE;
  FILETIME expiry{};
  size_t readChunk = 7;  // Read hands the rest of the body out in small pieces
  bool readThrows = false;  // a failure the handler does not expect
  bool lengthUnknown = false;  // a body sent in chunks: its end is a read of 0 bytes
  std::string logged;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == com::IidOf<IHttpServerContext>()) *ppv = static_cast<IHttpServerContext*>(this);
    if (recorder && riid == com::IidOf<IPageCacheControl>()) *ppv = static_cast<IPageCacheControl*>(this);
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  LPCSTR GetMethod() override { return method.c_str(); }
  LPCSTR GetQuery() override { return query.c_str(); }
  LPCSTR GetExtraPath() override { return extraPath.c_str(); }
  LPCSTR GetPhysicalPath() override { return "/site/bin/Quorvel.dll"; }
  LPCSTR GetScriptFile() override { return "/site/bin/Quorvel.dll"; }
  DWORD GetContentLength() override {
    return lengthUnknown ? HSE_UNKNOWN_CONTENT_LENGTH : static_cast<DWORD>(body.size());
  }
  DWORD GetPreloadedLength() override { return static_cast<DWORD>(std::min<size_t>(body.size(), 10)); }
  LPBYTE GetPreloadedData() override { return reinterpret_cast<LPBYTE>(body.data()); }
  LPCSTR GetMediaType() override { return "text/xml"; }
  BOOL ReadServerVariable(LPCSTR name, LPSTR buffer, DWORD* size) override {
    auto it = variables.find(name);
    if (it == variables.end()) {
      SetLastError(ERROR_INVALID_INDEX);
      return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(it->second.size() + 1);
    if (*size < needed) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, it->second.c_str(), needed);
    *size = needed;
    return TRUE;
  }
  BOOL GetClientToken(HANDLE*) override { return FALSE; }
  BOOL Write(LPCVOID buffer, DWORD* bytes) override {
    written.append(static_cast<const char*>(buffer), *bytes);
    return TRUE;
  }
  BOOL WriteAsync(LPCVOID, DWORD*) override { return FALSE; }
  BOOL Read(LPVOID buffer, DWORD* size) override {
    if (readThrows) throw std::bad_alloc();
    const size_t n = std::min<size_t>({*size, readChunk, body.size() - readPosition_});
    std::memcpy(buffer, body.data() + readPosition_, n);
    readPosition_ += n;
    *size = static_cast<DWORD>(n);
    return TRUE;
  }
  BOOL ReadAsync(LPVOID, DWORD*) override { return FALSE; }
  BOOL Redirect(LPCSTR) override { return FALSE; }
  BOOL SendHeaders(LPCSTR headers, LPCSTR status, BOOL keep) override {
    sentHeaders = headers ? headers : "";
    sentStatus = status ? status : "";
    keepConnection = keep;
    return TRUE;
  }
  BOOL EndSession(DWORD) override { return TRUE; }
  BOOL SetCompletionCallback(PFN_HSE_IO_COMPLETION, PVOID) override { return FALSE; }
  BOOL SendFile(HANDLE, PFN_HSE_IO_COMPLETION, PVOID, LPCSTR, DWORD, DWORD, PVOID, DWORD, PVOID, DWORD,
                DWORD) override {
    return FALSE;
  }
  BOOL AppendLog(LPCSTR text, DWORD* length) override {
    logged.append(text, *length);
    return TRUE;
  }
  BOOL MapUrl(LPCSTR, DWORD, HSE_URL_MAPEX_INFO*) override { return FALSE; }

  HRESULT GetExpiry(FILETIME* out) override {
    *out = expiry;
    return S_OK;
  }
  HRESULT SetExpiry(FILETIME value) override {
    expiry = value;
    return S_OK;
  }
  BOOL IsRecording() override { return recording; }
  BOOL SetRecording(BOOL value) override { return std::exchange(recording, value); }

  void SetReadPosition() { readPosition_ = GetPreloadedLength(); }
  size_t readPosition() const { return readPosition_; }

 private:
  size_t readPosition_ = 0;
};

// Hands out the thread's XML reader, as the host's service lookup does on a pool thread.
class ReaderProvider final : public IServiceProvider {
 public:
  ReaderProvider() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, com::IidOf<ISAXXMLReader>(),
                     reader_.ReceiveVoid());
  }
  ~ReaderProvider() {
    reader_.Reset();
    CoUninitialize();
  }
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override {
    if (service != com::IidOf<ISAXXMLReader>() || !reader_) return E_NOINTERFACE;
    return reader_->QueryInterface(riid, ppv);
  }

 private:
  com::ComPtr<ISAXXMLReader> reader_;
};

// The response to ConTempFah2Cel(212).
std::string Response100() {
  return soap_service::ResponseEnvelope("urn:QuorvelService", "ConTempFah2Cel", "return", "double", "100");
}

class ConversionHandlerTest : public ::testing::Test {
 protected:
  DWORD Serve(FakeContext& context, SoapServiceSettings settings = {}) {
    auto* handler = new CSoapServiceHandler(TemperatureService(), settings);
    DWORD flags = 0;
    EXPECT_EQ(handler->GetHandlerFlags(&flags), 0u);
    EXPECT_EQ(flags, HF_USE_CACHE);
    HostRequest request{};
    request.serverContext = &context;
    context.SetReadPosition();
    EXPECT_EQ(handler->InitRequest(&request, &provider_), 0u);
    const DWORD status = handler->ServeRequest(&request, &provider_);
    handler->EndRequest();
    handler->Release();
    return status;
  }

  static std::string Envelope(const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Body>" + body + "</soap:Body></soap:Envelope>";
  }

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

TEST_F(ConversionHandlerTest, AnswersTheClientsRequestWithAnRpcEncodedResponse) {
  FakeContext context;
  context.body = kClientRequest;
  ASSERT_EQ(context.body.size(), 431u);
  EXPECT_EQ(Serve(context), 0u);
  EXPECT_EQ(context.sentStatus, "200 OK");
  EXPECT_TRUE(context.keepConnection);
  EXPECT_EQ(context.written, Response100());
  EXPECT_NE(context.written.find("<snp:ConTempFah2CelResponse xmlns:snp=\"urn:QuorvelService\">"
                                 "<return xsi:type=\"xsd:double\">100</return>"),
            std::string::npos);
  EXPECT_EQ(context.sentHeaders, "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                     std::to_string(context.written.size()) + "\r\n\r\n");
  EXPECT_EQ(context.logged, "ConTempFah2Cel");
}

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
    EXPECT_NE(context.written.find("<return xsi:type=\"xsd:double\">" + c.result + "</return>"), std::string::npos)
        << context.written;
  }
}

TEST_F(ConversionHandlerTest, RefusesBadRequestsWithClientFaults) {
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
      {Envelope(op + "<dFahrenheit>1e400</dFahrenheit></q:ConTempFah2Cel>"), "soap:Client", "is not a double"},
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
      {"<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>", "soap:Client", "not well-formed"},
  };
  for (const auto& c : cases) {
    FakeContext context;
    context.body = c.body;
    EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_NO_PROCESS)) << c.body;
    EXPECT_EQ(context.sentStatus, "500 Internal Server Error");
    EXPECT_NE(context.written.find("<faultcode>" + c.code + "</faultcode>"), std::string::npos) << context.written;
    EXPECT_NE(context.written.find(c.text), std::string::npos) << c.text << " in " << context.written;
    EXPECT_FALSE(context.keepConnection);  // an error status ends the connection
    EXPECT_EQ(context.logged, "");
  }
}

TEST_F(ConversionHandlerTest, RefusesABodyOverTheLimitWithoutReadingIt) {
  FakeContext context;
  context.body = kClientRequest;
  SoapServiceSettings settings;
  settings.maxBodyBytes = 100;
  EXPECT_EQ(Serve(context, settings), PackStatus(500, SUBERR_NO_PROCESS));
  EXPECT_NE(context.written.find("larger than 100 bytes"), std::string::npos);
  EXPECT_FALSE(context.keepConnection);  // the unread body must not be taken for the next request
}

// Read to the end when it fits the limit; refused, having read one byte past the limit and no
// more, when it does not.
TEST_F(ConversionHandlerTest, ReadsABodyOfUnknownLengthToItsEndOrRefusesItPastTheLimit) {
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
    EXPECT_EQ(Serve(context, settings), PackStatus(500, SUBERR_NO_PROCESS)) << c.limit;
    EXPECT_NE(context.written.find("larger than " + std::to_string(c.limit) + " bytes"), std::string::npos)
        << context.written;
    EXPECT_EQ(context.readPosition(), std::max<size_t>(c.limit + 1, 10)) << c.limit;  // 10: the preload
    EXPECT_FALSE(context.keepConnection);
  }
}

TEST_F(ConversionHandlerTest, AnUnexpectedFailureGetsAServerFault) {
  FakeContext context;
  context.body = kClientRequest;
  context.readThrows = true;
  EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_NO_PROCESS));
  EXPECT_EQ(context.sentStatus, "500 Internal Server Error");
  EXPECT_NE(context.written.find("<faultcode>soap:Server</faultcode>"), std::string::npos) << context.written;
  EXPECT_FALSE(context.keepConnection);
}

TEST_F(ConversionHandlerTest, APostWithoutSoapActionGetsSubCode26) {
  FakeContext context;
  context.variables.erase("HTTP_SOAPACTION");
  context.body = kClientRequest;
  EXPECT_EQ(Serve(context), PackStatus(500, SUBERR_SOAPNOSOAPACTION));
  EXPECT_TRUE(context.written.empty());
}

// Every spelling of the WSDL's query gets the document; only the documented one is kept in the
// page cache, with an expiry, so that distinct queries cannot each leave a cached page.
TEST_F(ConversionHandlerTest, ServesTheWsdlAndLetsThePageCacheKeepOnlyItsDocumentedUrl) {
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
    context.variables["HTTP_HOST"] = "evil.test";
    EXPECT_EQ(Serve(context), 0u) << c.query;
    EXPECT_EQ(context.recording, c.kept ? TRUE : FALSE) << c.query;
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
    if (c.https != nullptr) context.variables["HTTPS"] = c.https;
    EXPECT_EQ(Serve(context), 0u) << c.address;
    const std::string location = std::string("<soap:address location=\"") + c.address + "bin/Quorvel.dll?Handler=Default\"/>";
    EXPECT_NE(context.written.find(location), std::string::npos) << c.address << "\n" << context.written;
  }
}

TEST_F(ConversionHandlerTest, KeepsOtherAnswersOutOfThePageCache) {
  FakeContext guide;
  guide.method = "GET";
  EXPECT_EQ(Serve(guide), HTTP_SUCCESS_NO_CACHE);
  EXPECT_NE(guide.written.find("ConTempFah2Cel"), std::string::npos);

  FakeContext put;
  put.method = "PUT";
  EXPECT_EQ(Serve(put), PackStatus(405, SUBERR_NO_PROCESS));
  EXPECT_EQ(put.sentStatus, "405 Method Not Allowed");
  EXPECT_NE(put.sentHeaders.find("Allow: GET, POST\r\n"), std::string::npos);
  EXPECT_FALSE(put.recording);
}

}  // namespace
}  // namespace quorvel::service

// soap_socket_client_test.cpp: the transport against a scripted server on 127.0.0.1: the
// status of every kind of answer, the fault path, the time-out and an unusable endpoint.
#include "client/soap/soap_socket_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/http/evt_sync_socket.h"
#include "client/testing/scripted_server.h"
#include "platform/com/com.h"

namespace quorvel {
namespace {

using test::CPeer;
using test::CScriptedServer;

// Runs the transport over loopback connections against a server that plays prepared answers, and
// compares the result, client status, fault record, request text and response stream. In the
// fixture, Call starts a one-connection server, posts a small request and hands back the
// transport. The scripts wait for the client to close, so a test must destroy the transport or
// close its connection before it joins the server. The last tests need no server: they check
// endpoint parsing and the creation of the XML reader.
constexpr char16_t kAction[] = u"SOAPAction: \"#ConTempFah2Cel\"\r\n";

// Content-Length is taken from the body, so an empty body is announced as 0 rather than left out.
// That is the case the "no response body" rows rely on.
std::string Http(const std::string& statusLine, const std::string& body, const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/xml\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The detail element carries a namespace declaration on purpose: the fault test expects it to be
// gone from the recorded detail text.
const std::string kFault =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
    "<faultcode>soap:Server</faultcode><faultstring>no such operation</faultstring>"
    "<detail><e:why xmlns:e=\"urn:e\">x</e:why></detail></soap:Fault></soap:Body></soap:Envelope>";

// Counts the reader creations of the fault path.
class CountingTransport : public CSoapSocketClientT<ZEvtSyncSocket> {
 public:
  using CSoapSocketClientT::CSoapSocketClientT;
  // Still creates the real reader through the base class, so the count is added without changing
  // how the fault is parsed.
  HRESULT CreateXmlReader(ISAXXMLReader** reader) override {
    ++readerRequests;
    return CSoapSocketClientT::CreateXmlReader(reader);
  }
  int readerRequests = 0;
};

// Widening char by char is enough because the URL is plain ASCII.
std::u16string EndpointFor(uint16_t port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bin/Quorvel.dll?Handler=Default";
  return std::u16string(url.begin(), url.end());
}

// The response is moved into the script, which may run after the caller's string is gone.
CScriptedServer::Script AnswerWith(std::string response) {
  return [response = std::move(response)](CPeer& peer) {
    // An empty request means that the client closed without sending, so there is nobody to answer.
    if (peer.ReadRequest().empty()) return;
    peer.Write(response);
    // Keeps the connection open until the client closes it, so the client cannot take a
    // server-side close for the end of the body.
    peer.WaitForClientClose();
  };
}

// The 7-byte buffer is shorter than the bodies used here, so a text such as "<first/>" with its 8
// bytes takes more than one read.
std::string ReadAll(IStream* stream) {
  std::string text;
  char buffer[7];
  for (;;) {
    // Starts at a value other than 0, so the loop ends only when Read itself stores 0.
    ULONG read = 99;
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    if (read == 0) return text;
    text.append(buffer, read);
  }
}

class SoapTransportTest : public testing::Test {
 protected:
  // The fault path creates its SAX reader through COM, which needs an apartment on the test's
  // thread.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // One call against a server that answers `response`; returns the transport for checks.
  std::unique_ptr<CountingTransport> Call(const std::string& response, HRESULT* hr) {
    // The server is kept in the fixture, so a test can still join it and look at its requests
    // after this helper has returned.
    server_ = std::make_unique<CScriptedServer>(std::vector<CScriptedServer::Script>{AnswerWith(response)});
    auto transport = std::make_unique<CountingTransport>(EndpointFor(server_->Port()).c_str());
    // The body is four bytes long, which the request test expects to see as "Content-Length: 4".
    transport->GetRequestStream()->AppendBytes("<x/>", -1, nullptr);
    *hr = transport->PostSoapRequest(kAction);
    return transport;
  }
  std::unique_ptr<CScriptedServer> server_;
};

// Statuses reach the result by two routes. 201 and 203 complete the exchange and end as
// SoapClientHttpError, while 404 and 401 fail it and end as SoapClientSendFailed. A 500 also fails
// the exchange but goes on to the fault path.
TEST_F(SoapTransportTest, StatusTable) {
  struct Case {
    const char* name;
    std::string response;
    HRESULT hr;
    SoapClientStatus status;
    // Shows whether the fault path got as far as parsing: a 500 with an empty body stops before a
    // reader is requested, and one with text requests exactly one.
    int readerRequests;
  } cases[] = {
      {"200 with a body", Http("200 OK", "<a/>"), S_OK, SoapClientOk, 0},
      {"200 with Content-Length 0", Http("200 OK", ""), E_FAIL, SoapClientNoResponseBody, 0},
      {"202 without a body", Http("202 Accepted", ""), S_OK, SoapClientOk, 0},
      {"500 with an empty body", Http("500 Internal Server Error", ""), E_FAIL, SoapClientFaultReceived, 0},
      {"500 with a body that is not XML", Http("500 Internal Server Error", "oops, no XML"), E_FAIL,
       SoapClientFaultUnreadable, 1},
      {"500 with a SOAP fault", Http("500 Internal Server Error", kFault), E_FAIL, SoapClientFaultReceived, 1},
      {"404", Http("404 Not Found", "gone"), E_FAIL, SoapClientSendFailed, 0},
      {"401 with no usable authentication", Http("401 Unauthorized", "", "WWW-Authenticate: Bogus realm=\"x\"\r\n"),
       E_FAIL, SoapClientSendFailed, 0},
      {"201", Http("201 Created", "<a/>"), E_FAIL, SoapClientHttpError, 0},
      {"203", Http("203 Non-Authoritative Information", "<a/>"), E_FAIL, SoapClientHttpError, 0},
  };
  for (const auto& c : cases) {
    // Starts at the opposite of most rows' result, so a call that left it unset would show up in
    // those rows.
    HRESULT hr = S_OK;
    auto transport = Call(c.response, &hr);
    EXPECT_EQ(hr, c.hr) << c.name;
    EXPECT_EQ(transport->GetTransportStatus(), c.status) << c.name;
    EXPECT_EQ(transport->readerRequests, c.readerRequests) << c.name;
    transport.reset();  // closes the connection, so the script ends
    server_->Join();
  }
}

TEST_F(SoapTransportTest, RequestCarriesTheHeadAndBodyAndTheResponseStreamTheBody) {
  HRESULT hr = E_FAIL;
  auto transport = Call(Http("200 OK", "<answer>42</answer>"), &hr);
  ASSERT_EQ(hr, S_OK);
  // The stream is read before the transport is destroyed, because it belongs to the transport and
  // draws on its connection.
  EXPECT_EQ(ReadAll(transport->GetResponseStream()), "<answer>42</answer>");
  transport.reset();
  server_->Join();
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string port = std::to_string(server_->Port());
  // The whole request is compared as one string, so a change in header order fails the test as
  // well as a change in a value. The SOAPAction line comes before Accept because the transport
  // appends its own header to the caller's line.
  EXPECT_EQ(requests[0],
            "POST /bin/Quorvel.dll?Handler=Default HTTP/1.1\r\n"
            "Content-Length: 4\r\n"
            "Content-Type: text/xml; charset=utf-8\r\n"
            "SOAPAction: \"#ConTempFah2Cel\"\r\n"
            "Accept: text/xml\r\n"
            "Host: 127.0.0.1:" + port + "\r\n"
            "User-Agent: Quorvel-Native/8.00\r\n"
            "\r\n"
            "<x/>");
}

TEST_F(SoapTransportTest, FaultIsReadIntoTheRecordAndClearedForTheNextCall) {
  HRESULT hr = S_OK;
  auto transport = Call(Http("500 Internal Server Error", kFault), &hr);
  // A fault that was read successfully still makes the call fail; the details are in the record
  // and the status.
  EXPECT_EQ(hr, E_FAIL);
  const CFaultRecord& fault = transport->GetFault();
  // "soap:Server" is recorded in two ways: as the code constant and as text without its prefix.
  EXPECT_EQ(fault.FaultCode, FaultCodeServer);
  EXPECT_EQ(fault.FaultCodeText, u"Server");
  EXPECT_EQ(fault.FaultString, u"no such operation");
  EXPECT_EQ(fault.FaultDetail, u"<e:why>x</e:why>");  // declarations are not attributes
  // The reference obtained above stays valid, since the record is cleared in place.
  transport->ResetForNextCall();
  EXPECT_EQ(transport->GetFault().FaultCode, FaultCodeUnknown);
  EXPECT_TRUE(transport->GetFault().FaultString.empty());
  EXPECT_EQ(transport->GetTransportStatus(), SoapClientOk);
  EXPECT_TRUE(transport->GetRequestStream()->Text().empty());
}

TEST_F(SoapTransportTest, AfterAcceptedTheStreamYieldsNothingOfAnEarlierResponse) {
  // One script serves both requests on a single connection: first a 200 with a body, then a 202
  // without one.
  server_ = std::make_unique<CScriptedServer>(std::vector<CScriptedServer::Script>{[](CPeer& peer) {
    if (peer.ReadRequest().empty()) return;
    peer.Write(Http("200 OK", "<first/>"));
    if (peer.ReadRequest().empty()) return;
    peer.Write(Http("202 Accepted", ""));
    peer.WaitForClientClose();
  }});
  CSoapSocketClientT<ZEvtSyncSocket> transport(EndpointFor(server_->Port()).c_str());
  ASSERT_EQ(transport.PostSoapRequest(kAction), S_OK);
  // Reading the first body to its end also leaves the connection ready for the next response.
  // "<first/>" is 8 bytes.
  EXPECT_EQ(ReadAll(transport.GetResponseStream()).size(), 8u);
  ASSERT_EQ(transport.PostSoapRequest(kAction), S_OK);
  // The 202 path attaches no response, and the stream was detached at the start of the call, so
  // the first read reports 0 bytes.
  EXPECT_EQ(ReadAll(transport.GetResponseStream()), "");
  EXPECT_EQ(server_->Connections(), 1u);  // the connection is kept between calls
}

// The effective time-out is read back from the socket, so the test does not have to wait for one
// to expire.
TEST_F(SoapTransportTest, TimeoutZeroMeansTenSeconds) {
  for (const DWORD timeout : {DWORD{0}, DWORD{2500}}) {
    server_ =
        std::make_unique<CScriptedServer>(std::vector<CScriptedServer::Script>{AnswerWith(Http("200 OK", "<a/>"))});
    CSoapSocketClientT<ZEvtSyncSocket> transport(EndpointFor(server_->Port()).c_str());
    transport.RequestTimeoutMs = timeout;
    ASSERT_EQ(transport.PostSoapRequest(kAction), S_OK);
    EXPECT_EQ(transport.GetHttpClient().GetSocket().TimeoutMs, timeout == 0 ? 10000u : timeout);
    // The script waits for this close; joining first would leave both sides waiting.
    transport.GetHttpClient().CloseConnection();
    server_->Join();
  }
}

// The constructor reports nothing for a text it cannot use, so the failure shows at the first
// call. The null pointer takes the constructor's early return, and the other texts go on to
// escaping and parsing.
TEST_F(SoapTransportTest, EndpointThatDoesNotParseFailsEachCallAsSendFailed) {
  for (const char16_t* text : {u"not a url", u"", u"http://", u"ftp://host/x", static_cast<const char16_t*>(nullptr)}) {
    CSoapSocketClientT<ZEvtSyncSocket> transport(text);
    EXPECT_EQ(transport.PostSoapRequest(kAction), E_FAIL);
    EXPECT_EQ(transport.GetTransportStatus(), SoapClientSendFailed);
  }
}

// A refused connection yields no 500 status, so the failure is not mistaken for a fault.
TEST_F(SoapTransportTest, NothingListeningIsSendFailed) {
  CSoapSocketClientT<ZEvtSyncSocket> transport(EndpointFor(test::UnusedLoopbackPort()).c_str());
  EXPECT_EQ(transport.PostSoapRequest(kAction), E_FAIL);
  EXPECT_EQ(transport.GetTransportStatus(), SoapClientSendFailed);
}

TEST(SoapTransportEndpoint, BuiltInFormParsesIntoItsParts) {
  CSoapSocketClientT<ZEvtSyncSocket> transport(u"http://svc.example/bin/Quorvel.dll?Handler=Default");
  const CParsedUrl& url = transport.GetEndpoint();
  EXPECT_EQ(std::u16string(url.GetSchemeName()), u"http");
  EXPECT_EQ(std::u16string(url.GetHostName()), u"svc.example");
  // The URL names no port, so the default of the http scheme applies.
  EXPECT_EQ(url.GetPort(), 80);
  EXPECT_EQ(std::u16string(url.GetPath()), u"/bin/Quorvel.dll");
  // The query part keeps its leading question mark.
  EXPECT_EQ(std::u16string(url.GetQueryPart()), u"?Handler=Default");
}

TEST(ParseFaultFromStream, ArgumentsAndReaderOfItsOwn) {
  // This test is outside the fixture because it has to leave the apartment halfway through.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  CFaultRecord fault;
  EXPECT_EQ(ParseFaultFromStream(nullptr, &fault, nullptr), E_INVALIDARG);
  ISAXXMLReader* reader = nullptr;
  EXPECT_EQ(CreateSaxReader(nullptr), E_POINTER);
  ASSERT_EQ(CreateSaxReader(&reader), S_OK);
  ASSERT_NE(reader, nullptr);
  // The reader is released while COM is still initialized on this thread.
  reader->Release();
  CoUninitialize();
  // Without an apartment no reader can be made.
  reader = reinterpret_cast<ISAXXMLReader*>(&fault);
  // The pointer was set to a non-null address beforehand, so the null check that follows proves
  // that a failed creation clears it.
  EXPECT_EQ(CreateSaxReader(&reader), CO_E_NOTINITIALIZED);
  EXPECT_EQ(reader, nullptr);
}

}  // namespace
}  // namespace quorvel

// quorvel_service_test.cpp: the service proxy against a scripted service on 127.0.0.1: the
// exact request on the wire, the result, and the client status of each failing step.
#include "client/app/quorvel_service.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/testing/scripted_conversion_service.h"

namespace QuorvelService {
namespace {

using quorvel::test::Answer;
using quorvel::test::CScriptedServer;
using quorvel::test::FaultEnvelope;
using quorvel::test::HttpResponse;
using quorvel::test::ResponseEnvelope;

// Checks the proxy against a scripted local server, from the bytes it sends to the status it
// reports for each kind of failure. The fixture opens a COM apartment, starts the server, points
// the host setting at it and only then constructs the proxy. Requests() ends that exchange and
// returns what the server saw. The contract tests at the end work without the fixture, to check
// the behaviour without an apartment and the constant tables.
const std::string kEnvelopeStart =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const std::string kBodyStart = "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// Wraps the content as a successful answer to ConTempFah2Cel; even malformed content arrives with
// HTTP status 200, so a failure comes from parsing it.
std::string Ok(const std::string& content) {
  return HttpResponse(200, "OK", ResponseEnvelope("ConTempFah2Cel", content));
}

// The proxy is destroyed before CoUninitialize because it holds a COM reader, and the saved host
// is restored last so that other tests see the original setting.
class ServiceProxyTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override {
    proxy_.reset();
    CoUninitialize();
    SetServiceHost(savedHost_);
  }
  // A proxy whose endpoint is a server playing `scripts`, one per connection.
  CQuorvelService& Proxy(std::vector<CScriptedServer::Script> scripts) {
    server_ = std::make_unique<CScriptedServer>(std::move(scripts));
    SetServiceHost("127.0.0.1:" + std::to_string(server_->Port()));
    // Built after the host is set, because the constructor fixes the endpoint.
    proxy_ = std::make_unique<CQuorvelService>();
    return *proxy_;
  }
  std::vector<std::string> Requests() {
    // References obtained from Proxy() are invalid from here on, so tests read the status and
    // fault first.
    proxy_.reset();  // closes the connection so the scripts end
    server_->Join();
    return server_->Requests();
  }

  const std::string savedHost_ = ServiceHost();
  std::unique_ptr<CScriptedServer> server_;
  std::unique_ptr<CQuorvelService> proxy_;
};

// Compares the whole request, so a change in header order, spacing or namespace prefixes fails
// here.
TEST_F(ServiceProxyTest, Fah2CelSendsTheExactRequestAndReturnsTheAnswer) {
  CQuorvelService& proxy = Proxy({Answer({Ok("<return>100</return>")})});
  double result = 0;
  EXPECT_EQ(proxy.ConTempFah2Cel(212, &result), S_OK);
  EXPECT_EQ(result, 100);
  EXPECT_EQ(proxy.GetTransportStatus(), quorvel::SoapClientOk);

  const std::string body = kEnvelopeStart + kBodyStart +
                           "<snp:ConTempFah2Cel xmlns:snp=\"urn:QuorvelService\">"
                           "<dFahrenheit>212</dFahrenheit></snp:ConTempFah2Cel></soap:Body></soap:Envelope>";
  // The sizes are checked in parts to show where a difference lies: 227 for the envelope start, 74
  // for the body start and 130 for the rest make 431, the Content-Length expected below.
  ASSERT_EQ(kEnvelopeStart.size(), 227u);
  ASSERT_EQ(kBodyStart.size(), 74u);
  ASSERT_EQ(body.size(), 431u);
  const std::string head =
      "POST /bin/Quorvel.dll?Handler=Default HTTP/1.1\r\n"
      "Content-Length: 431\r\n"
      "Content-Type: text/xml; charset=utf-8\r\n"
      "SOAPAction: \"#ConTempFah2Cel\"\r\n"
      "Accept: text/xml\r\n"
      "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n"
      "User-Agent: Quorvel-Native/8.00\r\n"
      "\r\n";
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], head + body);
}

// Covers operation 1: its action line, element name and parameter name must all change together,
// and 37.5 must be written without extra digits.
TEST_F(ServiceProxyTest, Cel2FahSendsItsOwnParameterAndAction) {
  CQuorvelService& proxy =
      Proxy({Answer({HttpResponse(200, "OK", ResponseEnvelope("ConTempCel2Fah", "<return>99.5</return>"))})});
  double result = 0;
  EXPECT_EQ(proxy.ConTempCel2Fah(37.5, &result), S_OK);
  EXPECT_EQ(result, 99.5);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("SOAPAction: \"#ConTempCel2Fah\"\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("<snp:ConTempCel2Fah xmlns:snp=\"urn:QuorvelService\"><dCelsius>37.5</dCelsius>"
                             "</snp:ConTempCel2Fah></soap:Body></soap:Envelope>"),
            std::string::npos);
}

// The null check comes before the reader is created and before any connection, so the reader stays
// null and the server counts no connections.
TEST_F(ServiceProxyTest, NullResultAddressSendsNothing) {
  CQuorvelService& proxy = Proxy({});
  EXPECT_EQ(proxy.ConTempFah2Cel(212, nullptr), E_POINTER);
  EXPECT_EQ(proxy.ConTempCel2Fah(212, nullptr), E_POINTER);
  EXPECT_EQ(proxy.GetReader(), nullptr);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(server_->Connections(), 0u);
}

// Each row pairs one answer with the status of the step that rejects it. Content that cannot be
// stored as exactly one double fails in parsing, a fault gets its own status, and a 404 without a
// fault counts as a failed send.
TEST_F(ServiceProxyTest, FailingAnswersAndTheirStatus) {
  struct Case {
    const char* name;
    std::string response;
    quorvel::SoapClientStatus status;
  } cases[] = {
      {"two return elements", Ok("<return>100</return><return>101</return>"), quorvel::SoapClientResponseUnreadable},
      {"no return element", Ok(""), quorvel::SoapClientResponseUnreadable},
      {"return that is no double", Ok("<return>hot</return>"), quorvel::SoapClientResponseUnreadable},
      // The client's engine refuses a literal out of the double's range; only the service rounds it.
      {"return beyond the double's range", Ok("<return>1e400</return>"), quorvel::SoapClientResponseUnreadable},
      {"return below the double's smallest step", Ok("<return>-2e-324</return>"),
       quorvel::SoapClientResponseUnreadable},
      {"202 without a body", HttpResponse(202, "Accepted", ""), quorvel::SoapClientResponseUnreadable},
      {"a SOAP fault", HttpResponse(500, "Internal Server Error", FaultEnvelope("soap:Client", "bad value")),
       quorvel::SoapClientFaultReceived},
      {"404", HttpResponse(404, "Not Found", "no"), quorvel::SoapClientSendFailed},
  };
  for (const auto& c : cases) {
    CQuorvelService& proxy = Proxy({Answer({c.response})});
    // A value no row returns, so the check below proves that a failing call does not write to the
    // caller's result.
    double result = -1;
    EXPECT_TRUE(FAILED(proxy.ConTempFah2Cel(212, &result))) << c.name;
    EXPECT_EQ(result, -1) << c.name;
    EXPECT_EQ(proxy.GetTransportStatus(), c.status) << c.name;
    // The engine's frames must be gone even when parsing stopped in the middle of the envelope.
    EXPECT_EQ(proxy.FrameCount(), 0) << c.name;
    // Destroys the proxy and joins the server, so the next row can replace both.
    Requests();
  }
}

// After a fault the proxy still holds its reader, and CreateXmlReader hands out that same object
// instead of a second one.
TEST_F(ServiceProxyTest, FaultIsReadWithTheProxysOwnReader) {
  CQuorvelService& proxy =
      Proxy({Answer({HttpResponse(500, "Internal Server Error", FaultEnvelope("soap:Client", "bad value"))})});
  double result = 0;
  EXPECT_EQ(proxy.ConTempFah2Cel(212, &result), E_FAIL);
  EXPECT_EQ(proxy.GetFault().FaultCode, quorvel::FaultCodeClient);
  EXPECT_EQ(proxy.GetFault().FaultString, u"bad value");
  ISAXXMLReader* held = nullptr;
  ASSERT_EQ(proxy.CreateXmlReader(&held), S_OK);
  EXPECT_EQ(held, proxy.GetReader());
  // Balances the reference that CreateXmlReader added; the proxy keeps its own.
  held->Release();
  EXPECT_EQ(proxy.CreateXmlReader(nullptr), E_INVALIDARG);
}

// The first three answers share one connection: an unreadable response, a good one and a fault.
// The fourth call needs the second script because the fault closed the connection. Together that
// makes four requests over two connections.
TEST_F(ServiceProxyTest, SecondCallAfterAFailedOneSucceeds) {
  // A SOAP-level failure keeps the connection; a fault closes it and the next call reconnects.
  CQuorvelService& proxy =
      Proxy({Answer({Ok("<return>1</return><return>2</return>"), Ok("<return>100</return>"),
                     HttpResponse(500, "Internal Server Error", FaultEnvelope("soap:Server", "down"))}),
             Answer({Ok("<return>-40</return>")})});
  double result = 0;
  EXPECT_TRUE(FAILED(proxy.ConTempFah2Cel(212, &result)));
  EXPECT_EQ(proxy.ConTempFah2Cel(212, &result), S_OK);
  EXPECT_EQ(result, 100);
  EXPECT_EQ(proxy.GetTransportStatus(), quorvel::SoapClientOk);
  EXPECT_EQ(proxy.ConTempFah2Cel(212, &result), E_FAIL);
  EXPECT_EQ(proxy.GetTransportStatus(), quorvel::SoapClientFaultReceived);
  EXPECT_EQ(proxy.ConTempFah2Cel(-40, &result), S_OK);
  EXPECT_EQ(result, -40);
  EXPECT_TRUE(proxy.GetFault().FaultString.empty());  // cleared by the next call
  EXPECT_EQ(Requests().size(), 4u);
}

// The proxy is a local, so it is destroyed before TearDown closes the apartment. No server object
// is needed, as the port has no listener.
TEST_F(ServiceProxyTest, ServiceDownIsSendFailed) {
  SetServiceHost("127.0.0.1:" + std::to_string(quorvel::test::UnusedLoopbackPort()));
  CQuorvelService proxy;
  double result = 0;
  EXPECT_EQ(proxy.ConTempFah2Cel(212, &result), E_FAIL);
  EXPECT_EQ(proxy.GetTransportStatus(), quorvel::SoapClientSendFailed);
}

// Uses no fixture, so COM is not initialised on this thread. The reader cannot be created, and the
// call stops before it connects.
TEST(ServiceProxyContract, WithoutAnApartmentNoReaderIsMadeAndNothingSent) {
  CScriptedServer server({});
  const std::string savedHost = ServiceHost();
  SetServiceHost("127.0.0.1:" + std::to_string(server.Port()));
  {
    // The inner scope destroys the proxy before the host is restored and the server joined.
    CQuorvelService proxy;
    double result = 0;
    EXPECT_EQ(proxy.ConTempFah2Cel(212, &result), CO_E_NOTINITIALIZED);
    EXPECT_EQ(proxy.GetTransportStatus(), quorvel::SoapClientInitFailed);
    EXPECT_EQ(proxy.GetReader(), nullptr);
  }
  SetServiceHost(savedHost);
  server.Join();
  EXPECT_EQ(server.Connections(), 0u);
}

// Checks the answers the engine gets from the proxy's overrides, none of which needs a connection
// or an apartment.
TEST(ServiceProxyContract, DescriptionOperations) {
  CQuorvelService proxy;
  EXPECT_EQ(proxy.InvokeOperation(0), E_NOTIMPL);
  EXPECT_EQ(proxy.InvokeOperation(1), E_NOTIMPL);
  EXPECT_EQ(std::u16string(proxy.GetServiceNamespace()), u"urn:QuorvelService");
  EXPECT_STREQ(proxy.GetServiceNamespaceNarrow(), "urn:QuorvelService");
  EXPECT_EQ(proxy.GetServiceName(), nullptr);
  // Compares with the address of the complete proxy, not of one of its bases, which may lie at
  // another address.
  EXPECT_EQ(proxy.GetHeaderValueObject(), static_cast<void*>(&proxy));
  const SoapDescriptionMap* const* maps = proxy.GetOperationMaps();
  EXPECT_EQ(maps[0], &kFah2CelMap);
  EXPECT_EQ(maps[1], &kCel2FahMap);
  EXPECT_EQ(maps[2], nullptr);
  const SoapDescriptionMap* const* headers = proxy.GetOperationHeaderMaps();
  EXPECT_EQ(headers[0]->Kind, quorvel::MapHeaderSet);
  EXPECT_EQ(headers[0]->Entries[0].Hash, 0u);
  EXPECT_EQ(headers[2], nullptr);
  void* p = nullptr;
  EXPECT_EQ(proxy.QueryInterface(quorvel::com::IidOf<ISAXContentHandler>(), &p), S_OK);
  EXPECT_EQ(proxy.QueryInterface(quorvel::com::IidOf<IStream>(), &p), E_NOINTERFACE);
  // Both calls report 1: references do not control the proxy's lifetime. That is why it can live
  // on the stack, and why the interface obtained above needs no release.
  EXPECT_EQ(proxy.AddRef(), 1u);
  EXPECT_EQ(proxy.Release(), 1u);
}

// Pins the values the engine reads from the tables, so an edit to Map or Parameter that shifts a
// field is caught here.
TEST(ServiceProxyContract, MapsHoldTheServiceTables) {
  for (const SoapDescriptionMap* map : {&kFah2CelMap, &kCel2FahMap, &kFah2CelHeaderMap, &kCel2FahHeaderMap}) {
    // Hashing exactly WideNameLength characters checks the length along with the hash; a wrong
    // length would hash different text.
    EXPECT_EQ(map->Hash, SoapNameHash(map->WideName, map->WideNameLength)) << map->Name;
    EXPECT_EQ(map->NameLength, 14);
    EXPECT_EQ(map->Flags, 0x5000u);
    EXPECT_EQ(map->ReturnIndex, -1);
    EXPECT_STREQ(map->Namespace, "urn:QuorvelService");
    EXPECT_EQ(map->NamespaceLength, 18);
    EXPECT_EQ(map->NamespaceHash, SoapNameHash(u"urn:QuorvelService"));
  }
  EXPECT_EQ(kFah2CelMap.Kind, 2);
  EXPECT_EQ(kFah2CelMap.ElementCount, 1);
  // Two 8-byte doubles, which is also why the result entries below have offset 8.
  EXPECT_EQ(kFah2CelMap.RecordSize, 16);
  EXPECT_EQ(kFah2CelHeaderMap.Kind, 5);
  EXPECT_EQ(kFah2CelHeaderMap.RecordSize, 0);
  EXPECT_EQ(kFah2CelHeaderMap.ElementCount, 0);
  // The flags combine the shared 0x5000 with the direction: 0x5001 for the request input and
  // 0x5002 for the response result.
  struct Row {
    const SoapDescriptionEntry& entry;
    uint32_t hash;
    int32_t length;
    uint32_t flags;
    int32_t offset;
  } rows[] = {
      {kFah2CelEntries[0], 0x8C092922, 11, 0x5001, 0}, {kFah2CelEntries[1], 0x11515F60, 6, 0x5002, 8},
      {kCel2FahEntries[0], 0x62B14A1C, 8, 0x5001, 0},  {kCel2FahEntries[1], 0x11515F60, 6, 0x5002, 8},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.entry.Hash, row.hash) << row.entry.Name;
    EXPECT_EQ(row.entry.NameLength, row.length) << row.entry.Name;
    EXPECT_EQ(row.entry.Type, quorvel::XsdDouble) << row.entry.Name;
    EXPECT_EQ(row.entry.Flags, row.flags) << row.entry.Name;
    EXPECT_EQ(row.entry.Offset, row.offset) << row.entry.Name;
    EXPECT_EQ(row.entry.SizeIndex, -1) << row.entry.Name;
    EXPECT_EQ(row.entry.Namespace, nullptr) << row.entry.Name;
  }
  // The third entry is the end marker, after the input and the result.
  EXPECT_EQ(kFah2CelEntries[2].Hash, 0u);
  EXPECT_EQ(kCel2FahEntries[2].Hash, 0u);
}

}  // namespace
}  // namespace QuorvelService

// soap_fault_parser_test.cpp: fault messages through the real reader into the fault record.
#include "client/soap/soap_fault_parser.h"

#include <gtest/gtest.h>

#include "client/testing/test_soap_engine.h"

namespace quorvel::testing {
namespace {

// Three elements are left open here, and kFaultClose must close them in reverse order. The cases
// depend on the soap prefix bound here: a fault code must carry the envelope's own prefix to be
// accepted.
constexpr char kFaultOpen[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>";
constexpr char kFaultClose[] = "</soap:Fault></soap:Body></soap:Envelope>";

struct FaultResult {
  HRESULT hr;
  CFaultRecord fault;
};

// Each call builds its own reader, parser and record, so nothing carries over between documents.
// If the reader can't be created, that failure comes back in hr with an empty record.
FaultResult ParseFault(const std::string& document, ULONG chunk = 4096) {
  com::ComPtr<ISAXXMLReader> reader;
  FaultResult result{CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(reader.Receive())),
                     {}};
  if (FAILED(result.hr)) return result;
  // The parser writes straight into result.fault, so whatever was stored before a failure can
  // still be checked afterwards.
  CSoapFaultParser parser(&result.fault, reader.Get());
  reader->putContentHandler(&parser);
  sax::testing::TestReadStream stream(document, chunk);
  com::Variant input(&stream);
  result.hr = reader->parse(input);
  // The parser is a local, so the reader must let go of it before the function ends.
  reader->putContentHandler(nullptr);
  return result;
}

std::string Fault(const std::string& inside) { return kFaultOpen + inside + kFaultClose; }

class SoapFaultParser : public ::testing::Test {
 protected:
  // It lives from before the test body until after it, and so spans the CoCreateInstance call in
  // ParseFault, which needs COM initialised on the thread.
  ComApartment apartment;
};

TEST_F(SoapFaultParser, ReadsTheFaultRecord) {
  // Both chunk sizes must give the same record, however the text is split on the way in.
  for (ULONG chunk : {1u, 4096u}) {
    // White space between the children is ignored, &amp; arrives decoded, and an empty detail
    // gives an empty string.
    const FaultResult r = ParseFault(Fault("\n <faultcode>soap:Server</faultcode>\n <faultstring>Disk &amp; full</faultstring>"
                                           "<faultactor>urn:a</faultactor><detail/>\n"),
                                     chunk);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.fault.FaultCode, FaultCodeServer);
    EXPECT_EQ(r.fault.FaultCodeText, u"Server");
    EXPECT_EQ(r.fault.FaultString, u"Disk & full");
    EXPECT_EQ(r.fault.FaultActor, u"urn:a");
    EXPECT_EQ(r.fault.FaultDetail, u"");
  }
}

TEST_F(SoapFaultParser, FaultCodes) {
  // The code and text are checked on failure too: a second faultcode fails the parse, yet the
  // first one's Client stays in the record. A leading space is dropped, but a trailing one stays
  // in the text, so "Server " matches no known code and gives FaultCodeUnknown with S_OK.
  const struct {
    std::string document;
    HRESULT hr;
    SoapFaultCode code;
    std::u16string text;
  } cases[] = {
      {Fault("<faultcode>soap:Client</faultcode>"), S_OK, FaultCodeClient, u"Client"},
      {Fault("<faultcode>soap:VersionMismatch</faultcode>"), S_OK, FaultCodeVersionMismatch, u"VersionMismatch"},
      {Fault("<faultcode>soap:MustUnderstand</faultcode>"), S_OK, FaultCodeMustUnderstand, u"MustUnderstand"},
      {Fault("<faultcode>SOAP-ENV:Client</faultcode>"), E_FAIL, FaultCodeUnknown, u""},
      {Fault("<faultcode>Client</faultcode>"), E_FAIL, FaultCodeUnknown, u""},
      {Fault("<faultcode>soap:Server.Database</faultcode>"), S_OK, FaultCodeUnknown, u"Server.Database"},
      {Fault("<faultcode> soap:Server</faultcode>"), S_OK, FaultCodeServer, u"Server"},
      {Fault("<faultcode>soap:Server </faultcode>"), S_OK, FaultCodeUnknown, u"Server "},
      {Fault("<faultstring>first</faultstring><faultcode>soap:Client</faultcode>"), S_OK, FaultCodeClient, u""},
      {Fault("<faultcode>soap:Client</faultcode><faultcode>soap:Server</faultcode>"), E_FAIL, FaultCodeClient, u"Client"},
      {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault><faultcode>e:Client</faultcode>"
       "</e:Fault></e:Body></e:Envelope>",
       S_OK, FaultCodeClient, u"Client"},
  };
  for (const auto& c : cases) {
    const FaultResult r = ParseFault(c.document);
    EXPECT_EQ(r.hr, c.hr) << c.document;
    EXPECT_EQ(r.fault.FaultCode, c.code) << c.document;
    EXPECT_EQ(r.fault.FaultCodeText, c.text) << c.document;
  }
}

TEST_F(SoapFaultParser, DetailKeepsChildMarkup) {
  for (ULONG chunk : {1u, 4096u}) {
    const FaultResult r = ParseFault(
        Fault("<faultcode>soap:Client</faultcode><detail><e:myfault xmlns:e=\"urn:e\" code=\"a&lt;b\">x</e:myfault></detail>"),
        chunk);
    ASSERT_EQ(r.hr, S_OK);
    // Child tags and attributes are kept, but the xmlns:e declaration is dropped and &lt; comes
    // out as a plain <.
    EXPECT_EQ(r.fault.FaultDetail, u"<e:myfault code=\"a<b\">x</e:myfault>");
  }
}

TEST_F(SoapFaultParser, VendorElementsAreSkippedWhole) {
  // Names inside a skipped element must not count, even an unprefixed faultcode. The detail that
  // follows shows that reading resumes after the right end tag.
  const FaultResult r = ParseFault(Fault(
      "<faultcode>soap:Server</faultcode><faultstring>s</faultstring>"
      "<v:extra xmlns:v=\"urn:v\"><v:faultstring>no</v:faultstring><v:deep><Fault/></v:deep></v:extra>"
      "<v:more xmlns:v=\"urn:v\"><faultcode>soap:Client</faultcode></v:more>"
      "<detail>d</detail>"));
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.fault.FaultCode, FaultCodeServer);
  EXPECT_EQ(r.fault.FaultString, u"s");
  EXPECT_EQ(r.fault.FaultDetail, u"d");
}

TEST_F(SoapFaultParser, StructureErrorsFail) {
  // The same kind of foreign element fails here because it is the first child of Fault. In the
  // test above, the foreign elements follow known ones.
  const std::string cases[] = {
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header/><soap:Body><soap:Fault>"
      "<faultcode>soap:Server</faultcode></soap:Fault></soap:Body></soap:Envelope>",
      Fault("<v:extra xmlns:v=\"urn:v\"/>"),
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Body/></soap:Body>"
      "</soap:Envelope>",
      "<Envelope><Body><Fault/></Body></Envelope>",
      "<x:Other xmlns:x=\"urn:x\"/>",
      Fault("<faultstring>a</faultstring><faultstring>b</faultstring>"),
      "not xml",
  };
  // Failing HRESULTs are negative. Only the sign is checked, so it doesn't matter whether the
  // reader or the parser reports the error.
  for (const auto& document : cases) EXPECT_LT(ParseFault(document).hr, 0) << document;

  // A Fault straight inside Envelope is accepted.
  const FaultResult direct = ParseFault(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Fault><faultcode>soap:Client"
      "</faultcode></soap:Fault></soap:Envelope>");
  EXPECT_EQ(direct.hr, S_OK);
  EXPECT_EQ(direct.fault.FaultCode, FaultCodeClient);
}

TEST_F(SoapFaultParser, WithoutAReaderEveryStartTagFails) {
  // The check comes before any element handling: even a well-formed call with a valid record is
  // refused.
  CFaultRecord fault;
  CSoapFaultParser parser(&fault, nullptr);
  EXPECT_EQ(parser.startElement(u"", 0, u"Envelope", 8, u"Envelope", 8, nullptr), E_INVALIDARG);
  CSoapFaultParser noRecord(nullptr, nullptr);
  EXPECT_EQ(noRecord.characters(u"x", 1), E_INVALIDARG);
}

}  // namespace
}  // namespace quorvel::testing

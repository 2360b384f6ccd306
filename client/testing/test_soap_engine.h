// test_soap_engine.h: test support for the SOAP engine: an engine over description maps the
// test supplies, the two conversion operations' maps as a fixture, and helpers that write a
// request and parse a response through the real reader.
#pragma once
#include <cstddef>
#include <string>

#include "client/soap/soap_root_handler.h"
#include "client/soap/write_stream_on_cstring.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"
#include "platform/testing/test_read_stream.h"

// Description records for tests: the hash, narrow and wide names come from one literal.
#define TEST_SOAP_ENTRY(name, type, flags, offset, dimensions, nested, sizeIndex)                                   \
  quorvel::SoapDescriptionEntry {                                                                                  \
    quorvel::SoapNameHash(u"" name), name, u"" name, static_cast<int32_t>(sizeof(name) - 1), type, flags,          \
        static_cast<int32_t>(offset), dimensions, nested, sizeIndex, 0, nullptr, nullptr, 0                        \
  }
#define TEST_SOAP_END \
  quorvel::SoapDescriptionEntry { 0, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, -1, 0, nullptr, nullptr, 0 }
#define TEST_SOAP_MAP(name, kind, entries, recordSize, elementCount, flags, nameSpace)                                \
  quorvel::SoapDescriptionMap {                                                                                      \
    quorvel::SoapNameHash(u"" name), name, u"" name, static_cast<int32_t>(sizeof(name) - 1),                         \
        static_cast<int32_t>(sizeof(name) - 1), kind, entries, static_cast<int32_t>(recordSize), elementCount, -1,   \
        flags, quorvel::SoapNameHash(u"" nameSpace), nameSpace, u"" nameSpace,                                       \
        static_cast<int32_t>(sizeof(nameSpace) - 1)                                                                  \
  }

namespace quorvel::testing {

// The parameter record of both conversion operations.
struct ConversionRecord {
  double Input;
  double Result;
};

inline constexpr uint32_t kRpc = RpcStyle | SectionFiveEncoding;

inline const SoapDescriptionEntry kFah2CelEntries[] = {
    TEST_SOAP_ENTRY("dFahrenheit", XsdDouble, kRpc | InRequest, offsetof(ConversionRecord, Input), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("return", XsdDouble, kRpc | InResponse, offsetof(ConversionRecord, Result), nullptr, nullptr, -1),
    TEST_SOAP_END};
inline const SoapDescriptionEntry kCel2FahEntries[] = {
    TEST_SOAP_ENTRY("dCelsius", XsdDouble, kRpc | InRequest, offsetof(ConversionRecord, Input), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("return", XsdDouble, kRpc | InResponse, offsetof(ConversionRecord, Result), nullptr, nullptr, -1),
    TEST_SOAP_END};
inline const SoapDescriptionEntry kNoHeaderEntries[] = {TEST_SOAP_END};

inline const SoapDescriptionMap kFah2CelMap =
    TEST_SOAP_MAP("ConTempFah2Cel", MapOperation, kFah2CelEntries, sizeof(ConversionRecord), 1, kRpc, "urn:QuorvelService");
inline const SoapDescriptionMap kCel2FahMap =
    TEST_SOAP_MAP("ConTempCel2Fah", MapOperation, kCel2FahEntries, sizeof(ConversionRecord), 1, kRpc, "urn:QuorvelService");
inline const SoapDescriptionMap kFah2CelHeaders =
    TEST_SOAP_MAP("ConTempFah2Cel", MapHeaderSet, kNoHeaderEntries, 0, 0, kRpc, "urn:QuorvelService");
inline const SoapDescriptionMap kCel2FahHeaders =
    TEST_SOAP_MAP("ConTempCel2Fah", MapHeaderSet, kNoHeaderEntries, 0, 0, kRpc, "urn:QuorvelService");

inline const SoapDescriptionMap* const kConversionOperations[] = {&kFah2CelMap, &kCel2FahMap, nullptr};
inline const SoapDescriptionMap* const kConversionHeaders[] = {&kFah2CelHeaders, &kCel2FahHeaders, nullptr};

// Types most richer calls share: a structure, an enumeration and a header record.
struct Point {
  int32_t X;
  int32_t Y;
};
struct HeaderRecord {
  BSTR Session;
  BSTR Trace;
};

inline const SoapDescriptionEntry kPointEntries[] = {
    TEST_SOAP_ENTRY("X", XsdInt, 0, offsetof(Point, X), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Y", XsdInt, 0, offsetof(Point, Y), nullptr, nullptr, -1), TEST_SOAP_END};
inline const SoapDescriptionMap kPointMap =
    TEST_SOAP_MAP("Point", MapStructure, kPointEntries, sizeof(Point), 2, 0, "urn:test");
inline const SoapDescriptionEntry kColourEntries[] = {TEST_SOAP_ENTRY("Red", 10, 0, 0, nullptr, nullptr, -1),
                                                      TEST_SOAP_ENTRY("Green", 20, 0, 0, nullptr, nullptr, -1),
                                                      TEST_SOAP_END};
inline const SoapDescriptionMap kColourMap = TEST_SOAP_MAP("Colour", MapEnumeration, kColourEntries, 4, 1, 0, "urn:test");
// Session must be understood and goes out; Trace comes back.
inline const SoapDescriptionEntry kHeaderEntries[] = {
    TEST_SOAP_ENTRY("Session", XsdString, InRequest | HeaderMustUnderstand, offsetof(HeaderRecord, Session), nullptr,
                    nullptr, -1),
    TEST_SOAP_ENTRY("Trace", XsdString, InResponse, offsetof(HeaderRecord, Trace), nullptr, nullptr, -1), TEST_SOAP_END};

// An engine over the maps a test gives it; header values live in `headers`.
class CTestSoapEngine final : public CSoapRootHandler {
 public:
  CTestSoapEngine(const SoapDescriptionMap* const* operations, const SoapDescriptionMap* const* headerMaps,
                  void* headers = nullptr, const char* serviceNamespace = "urn:QuorvelService")
      : operations_(operations), headerMaps_(headerMaps), headers_(headers), namespace_(serviceNamespace) {
    SetClientMode(true);
  }
  CTestSoapEngine() : CTestSoapEngine(kConversionOperations, kConversionHeaders) {}

  const SoapDescriptionMap* const* GetOperationMaps() override { return operations_; }
  const SoapDescriptionMap* const* GetOperationHeaderMaps() override { return headerMaps_; }
  const WCHAR* GetServiceNamespace() override { return u"urn:QuorvelService"; }
  const WCHAR* GetServiceName() override { return nullptr; }
  const char* GetServiceNamespaceNarrow() override { return namespace_; }
  HRESULT InvokeOperation(int) override { return E_NOTIMPL; }
  void* GetHeaderValueObject() override { return headers_; }

  int mustUnderstandReports = 0;
  HRESULT ReportMustUnderstand(int faultCode, const WCHAR* ns, const WCHAR* name) override {
    ++mustUnderstandReports;
    return CSoapRootHandler::ReportMustUnderstand(faultCode, ns, name);
  }

  // The request envelope of operation `index` over `record`; `hr` receives the writer's result.
  std::string Write(int index, void* record, HRESULT* hr) {
    CWriteStreamOnCString stream;
    *hr = PrepareCall(record, index);
    if (SUCCEEDED(*hr)) *hr = WriteRequest(&stream);
    return stream.Text();
  }

  // Parses `document` as the response of operation `index` into `record`, with the real
  // reader handing out at most `chunk` bytes a read. The call stays prepared, so the test
  // can look at the record; ReleaseOutValues and ResetCall end it.
  HRESULT Parse(int index, void* record, const std::string& document, ULONG chunk = 4096) {
    sax::testing::TestReadStream stream(document, chunk);
    return Parse(index, record, &stream);
  }
  // The same over a stream the test supplies.
  HRESULT Parse(int index, void* record, IStream* stream) {
    if (GetReader() == nullptr) {
      com::ComPtr<ISAXXMLReader> reader;
      const HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_PPV_ARGS(reader.Receive()));
      if (FAILED(hr)) return hr;
      SetReader(reader.Get());
      reader->putContentHandler(this);
    }
    HRESULT hr = PrepareCall(record, index);
    if (FAILED(hr)) return hr;
    ReleaseOutValues();
    hr = ParseResponse(stream);
    if (FAILED(hr)) ReleaseOutValues();
    return hr;
  }

  ~CTestSoapEngine() override {
    if (GetReader() != nullptr) GetReader()->putContentHandler(nullptr);
  }

 private:
  const SoapDescriptionMap* const* operations_;
  const SoapDescriptionMap* const* headerMaps_;
  void* headers_;
  const char* namespace_;
};

// An apartment for the test's thread.
class ComApartment {
 public:
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

inline constexpr char kEnvelopeOpen[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// A response document: the envelope start, `body` inside soap:Body, and the envelope end.
inline std::string ResponseDocument(const std::string& body, const std::string& header = "") {
  return std::string(kEnvelopeOpen) + header +
         "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" + body +
         "</soap:Body></soap:Envelope>";
}

}  // namespace quorvel::testing

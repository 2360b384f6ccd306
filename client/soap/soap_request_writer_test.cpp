// soap_request_writer_test.cpp: request envelopes, byte for byte, for the conversion service
// and for maps with structures, enumerations, arrays, nil values, headers and the three styles.
#include <gtest/gtest.h>

#include <cstring>

#include "client/testing/test_soap_engine.h"
#include "shared/hresult_exception.h"

namespace quorvel::testing {
namespace {

// The expected bytes are spelled out here, not taken from the generators, so a change to their
// output fails these tests.
const std::string kRpcBodyStart = "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const std::string kEnd = "</soap:Body></soap:Envelope>";

TEST(SoapRequestWriter, ConTempFah2CelOf212IsTheWorkedExample) {
  CTestSoapEngine engine;
  ConversionRecord record{212, 0};
  // Starting from E_FAIL means that a Write which never sets hr can't pass as a success.
  HRESULT hr = E_FAIL;
  // The first argument picks the operation by its position in the engine's list: 0 is
  // ConTempFah2Cel and 1 is ConTempCel2Fah. Only the input value reaches the request; the second
  // member of the record does not appear.
  const std::string request = engine.Write(0, &record, &hr);
  ASSERT_EQ(hr, S_OK);
  const std::string expected =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<snp:ConTempFah2Cel xmlns:snp=\"urn:QuorvelService\">"
      "<dFahrenheit>212</dFahrenheit>"
      "</snp:ConTempFah2Cel>"
      "</soap:Body></soap:Envelope>";
  EXPECT_EQ(request.size(), 431u);
  EXPECT_EQ(request, expected);
}

TEST(SoapRequestWriter, ConTempCel2FahOf37Point5IsTheVariant) {
  CTestSoapEngine engine;
  ConversionRecord record{37.5, 0};
  HRESULT hr = E_FAIL;
  const std::string request = engine.Write(1, &record, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(request, std::string(kEnvelopeOpen) + kRpcBodyStart +
                         "<snp:ConTempCel2Fah xmlns:snp=\"urn:QuorvelService\"><dCelsius>37.5</dCelsius>"
                         "</snp:ConTempCel2Fah>" + kEnd);
}

TEST(SoapRequestWriter, WritesTheInputValueForms) {
  const struct {
    double value;
    // Values that aren't short get seventeen significant digits, enough to read the same double
    // back. 0.05 switches to exponent form with three exponent digits, and negative zero keeps its
    // sign.
    const char* text;
  } cases[] = {{-40, "-40"}, {98.6, "98.599999999999994"}, {0.05, "5.0000000000000003e-002"}, {-0.0, "-0"}};
  for (const auto& c : cases) {
    CTestSoapEngine engine;
    ConversionRecord record{c.value, 0};
    HRESULT hr = E_FAIL;
    const std::string request = engine.Write(0, &record, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_NE(request.find(std::string("<dFahrenheit>") + c.text + "</dFahrenheit>"), std::string::npos) << request;
  }
}

// A richer call: strings, a structure, an enumeration, pointer and inline arrays, nil.
struct CallRecord {
  BSTR Name;
  Point Where;
  int32_t Colour;
  // The record only points at the items. ValueCount says how many there are, and its 3 becomes the
  // double[3] of the array type.
  double* Values;
  int32_t ValueCount;
  // These items lie inside the record itself, so their extents come from kGridDimensions and not
  // from a count field.
  int32_t Grid[2][3];
  // The fixture leaves this null, which is written as an empty element with xsi:nil="1".
  BSTR Missing;
  Point* Points;
  int32_t PointCount;
  // Its entry is flagged InResponse only, so no request contains it.
  double Result;
};

// The number of dimensions comes first, then each extent: two dimensions, 2 by 3. It must agree
// with the declaration of Grid, and it is written as "xsd:int[2, 3]".
const int32_t kGridDimensions[] = {2, 2, 3};

constexpr uint32_t kIn = InRequest;
// The last argument of a pointer array is the index of the entry that holds its count: Values
// names 4, which is ValueCount, and Points names 8, which is PointCount. Inserting or moving an
// entry means renumbering these. The counts are flagged NeverWritten and so get no element of
// their own. The end marker closes the list.
const SoapDescriptionEntry kCallEntries[] = {
    TEST_SOAP_ENTRY("Name", XsdString, kIn, offsetof(CallRecord, Name), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Where", XsdNested, kIn, offsetof(CallRecord, Where), nullptr, &kPointMap, -1),
    TEST_SOAP_ENTRY("Colour", XsdNested, kIn, offsetof(CallRecord, Colour), nullptr, &kColourMap, -1),
    TEST_SOAP_ENTRY("Values", XsdDouble, kIn | PointerArray, offsetof(CallRecord, Values), nullptr, nullptr, 4),
    TEST_SOAP_ENTRY("ValueCount", XsdInt, kIn | NeverWritten, offsetof(CallRecord, ValueCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Grid", XsdInt, kIn | InlineArray, offsetof(CallRecord, Grid), kGridDimensions, nullptr, -1),
    TEST_SOAP_ENTRY("Missing", XsdString, kIn, offsetof(CallRecord, Missing), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Points", XsdNested, kIn | PointerArray, offsetof(CallRecord, Points), nullptr, &kPointMap, 8),
    TEST_SOAP_ENTRY("PointCount", XsdInt, kIn | NeverWritten, offsetof(CallRecord, PointCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Result", XsdDouble, InResponse, offsetof(CallRecord, Result), nullptr, nullptr, -1),
    TEST_SOAP_END};

const SoapDescriptionMap kRpcCall = TEST_SOAP_MAP("Call", MapOperation, kCallEntries, sizeof(CallRecord), 1, kRpc, "urn:test");
const SoapDescriptionMap kRpcHeaders = TEST_SOAP_MAP("Call", MapHeaderSet, kHeaderEntries, sizeof(HeaderRecord), 0, kRpc, "urn:test");
// With no header entries, the request has no soap:Header element at all.
const SoapDescriptionMap kNoHeaders = TEST_SOAP_MAP("Call", MapHeaderSet, kNoHeaderEntries, 0, 0, 0, "urn:test");

class RichCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // One character is XML markup and one lies outside ASCII, so both escapes are exercised: <
    // becomes &lt; and é becomes &#x00E9;.
    record.Name = SysAllocString(u"a<b\u00E9");
    record.Where = {1, -2};
    // The enumeration is stored as a number but written by name, here Green.
    record.Colour = 20;
    record.Values = values;
    record.ValueCount = 3;
    int n = 1;
    // The cells are numbered 1 to 6 row by row, so the expected text also proves the order in
    // which the items are written.
    for (auto& row : record.Grid) {
      for (int& cell : row) cell = n++;
    }
    record.Points = points;
    record.PointCount = 2;
    headers.Session = SysAllocString(u"s-1");
  }
  void TearDown() override {
    // Only the two allocated strings need freeing; the arrays belong to the fixture and Missing
    // stays null.
    SysFreeString(record.Name);
    SysFreeString(headers.Session);
  }

  std::string Write(const SoapDescriptionMap& operation, const SoapDescriptionMap& headerMap, HRESULT* hr) {
    // Both lists end with a null pointer, and entry 0 of one goes with entry 0 of the other. They
    // are declared before the engine and so outlive it.
    const SoapDescriptionMap* operations[] = {&operation, nullptr};
    const SoapDescriptionMap* headerMaps[] = {&headerMap, nullptr};
    CTestSoapEngine engine(operations, headerMaps, &headers, "urn:service");
    return engine.Write(0, &record, hr);
  }

  double values[3] = {1.5, 2, -0.0};
  Point points[2] = {{3, 4}, {5, 6}};
  CallRecord record{};
  HeaderRecord headers{};
};

TEST_F(RichCall, RpcEncodedWithHeadersArraysStructuresAndNil) {
  HRESULT hr = E_FAIL;
  const std::string request = Write(kRpcCall, kRpcHeaders, &hr);
  ASSERT_EQ(hr, S_OK);
  // Array items are named after their type, not after the field. The type name of Points sits
  // inside an attribute value, so its namespace is bound to a separate prefix, q1.
  const std::string expected =
      std::string(kEnvelopeOpen) +
      "<soap:Header><Session soap:mustUnderstand=\"1\">s-1</Session></soap:Header>" + kRpcBodyStart +
      "<snp:Call xmlns:snp=\"urn:test\">"
      "<Name>a&lt;b&#x00E9;</Name>"
      "<Where><X>1</X><Y>-2</Y></Where>"
      "<Colour>Green</Colour>"
      "<Values soapenc:arrayType=\"xsd:double[3]\"><double>1.5</double><double>2</double><double>-0</double></Values>"
      "<Grid soapenc:arrayType=\"xsd:int[2, 3]\"><int>1</int><int>2</int><int>3</int><int>4</int><int>5</int>"
      "<int>6</int></Grid>"
      "<Missing xsi:nil=\"1\"/>"
      "<Points xmlns:q1=\"urn:test\" soapenc:arrayType=\"q1:Point[2]\"><snp:Point><X>3</X><Y>4</Y></snp:Point>"
      "<snp:Point><X>5</X><Y>6</Y></snp:Point></Points>"
      "</snp:Call>" + kEnd;
  EXPECT_EQ(request, expected);
}

TEST_F(RichCall, WrappedDocumentUsesADefaultNamespace) {
  const SoapDescriptionEntry entries[] = {
      TEST_SOAP_ENTRY("Name", XsdString, kIn, offsetof(CallRecord, Name), nullptr, nullptr, -1),
      TEST_SOAP_ENTRY("Values", XsdDouble, kIn | PointerArray, offsetof(CallRecord, Values), nullptr, nullptr, 2),
      TEST_SOAP_ENTRY("ValueCount", XsdInt, kIn | NeverWritten, offsetof(CallRecord, ValueCount), nullptr, nullptr, -1),
      TEST_SOAP_END};
  const SoapDescriptionMap wrapped =
      TEST_SOAP_MAP("Call", MapOperation, entries, sizeof(CallRecord), 1, WrappedDocument, "urn:test");
  // Without the rpc flag the Header element declares the map's namespace as its default, so
  // Session needs no prefix.
  const SoapDescriptionMap headerMap = TEST_SOAP_MAP("Call", MapHeaderSet, kHeaderEntries, sizeof(HeaderRecord), 0, 0, "urn:h");
  HRESULT hr = E_FAIL;
  const std::string request = Write(wrapped, headerMap, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(request, std::string(kEnvelopeOpen) +
                         "<soap:Header xmlns=\"urn:h\"><Session soap:mustUnderstand=\"1\">s-1</Session></soap:Header>"
                         "<soap:Body><Call xmlns=\"urn:test\"><Name>a&lt;b&#x00E9;</Name>"
                         "<Values soapenc:arrayType=\"xsd:double[3]\"><double>1.5</double><double>2</double>"
                         "<double>-0</double></Values></Call>" + kEnd);
}

TEST_F(RichCall, BareDocumentGivesEachParameterTheNamespace) {
  const SoapDescriptionEntry entries[] = {
      TEST_SOAP_ENTRY("Name", XsdString, kIn, offsetof(CallRecord, Name), nullptr, nullptr, -1),
      TEST_SOAP_ENTRY("Where", XsdNested, kIn, offsetof(CallRecord, Where), nullptr, &kPointMap, -1), TEST_SOAP_END};
  // No Call element appears in the output. X and Y take the namespace from the default declared on
  // Where.
  const SoapDescriptionMap bareMap =
      TEST_SOAP_MAP("Call", MapOperation, entries, sizeof(CallRecord), 2, BareDocument, "urn:test");
  HRESULT hr = E_FAIL;
  const std::string request = Write(bareMap, kNoHeaders, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(request, std::string(kEnvelopeOpen) +
                         "<soap:Body><Name xmlns=\"urn:test\">a&lt;b&#x00E9;</Name>"
                         "<Where xmlns=\"urn:test\"><X>1</X><Y>-2</Y></Where>" + kEnd);
}

TEST_F(RichCall, UnwritableValuesFailTheRequest) {
  {
    // A non-null pointer with a count of zero is an error, not an empty array. The count is put
    // back afterwards because the later blocks use the same record.
    record.ValueCount = 0;  // items but no count
    // Here hr starts as success, so the expected failure must come from the call itself.
    HRESULT hr = S_OK;
    Write(kRpcCall, kRpcHeaders, &hr);
    EXPECT_EQ(hr, E_FAIL);
    record.ValueCount = 3;
  }
  {
    record.Colour = 11;  // no constant has this value
    HRESULT hr = S_OK;
    Write(kRpcCall, kRpcHeaders, &hr);
    EXPECT_EQ(hr, E_FAIL);
    record.Colour = 20;
  }
  for (int32_t type : {int32_t{XsdUnusable}, int32_t{XsdUnusableAlt}}) {
    const SoapDescriptionEntry entries[] = {
        TEST_SOAP_ENTRY("Odd", type, kIn, offsetof(CallRecord, Result), nullptr, nullptr, -1), TEST_SOAP_END};
    const SoapDescriptionMap map = TEST_SOAP_MAP("Call", MapOperation, entries, sizeof(CallRecord), 1, kRpc, "urn:test");
    HRESULT hr = S_OK;
    Write(map, kNoHeaders, &hr);
    EXPECT_EQ(hr, E_FAIL);
  }
  {
    // A nested type without a map gives the writer no description of the structure's members.
    const SoapDescriptionEntry entries[] = {
        TEST_SOAP_ENTRY("Where", XsdNested, kIn, offsetof(CallRecord, Where), nullptr, nullptr, -1), TEST_SOAP_END};
    const SoapDescriptionMap map = TEST_SOAP_MAP("Call", MapOperation, entries, sizeof(CallRecord), 1, kRpc, "urn:test");
    HRESULT hr = S_OK;
    Write(map, kNoHeaders, &hr);
    EXPECT_EQ(hr, E_FAIL);
  }
}

TEST_F(RichCall, ANullPointerArrayIsNil) {
  // ValueCount is still 3, so the null pointer alone decides that the array is nil.
  record.Values = nullptr;
  HRESULT hr = E_FAIL;
  const std::string request = Write(kRpcCall, kRpcHeaders, &hr);
  ASSERT_EQ(hr, S_OK);
  // Including the start of Grid in the search shows that nothing is written between the two
  // elements.
  EXPECT_NE(request.find("<Values xsi:nil=\"1\"/><Grid"), std::string::npos) << request;
}

// A stream that refuses its n-th write.
class FailingStream final : public IWriteStream {
 public:
  explicit FailingStream(int failAt) : failAt_(failAt) {}
  HRESULT AppendBytes(const char* data, int length, DWORD* written) override {
    // The refused write is counted as well, and writes after it would be accepted and counted. A
    // final count equal to failAt therefore proves that the writer stopped at once.
    if (++writes_ == failAt_) return E_OUTOFMEMORY;
    return inner_.AppendBytes(data, length, written);
  }
  HRESULT FlushPending() override { return S_OK; }
  int writes_ = 0;

 private:
  int failAt_;
  CWriteStreamOnCString inner_;
};

TEST(SoapRequestWriterFailures, TheFirstFailingWriteEndsTheRequest) {
  // A request must take at least eleven writes for each of these positions to be reached.
  for (int failAt = 1; failAt < 12; ++failAt) {
    CTestSoapEngine engine;
    ConversionRecord record{212, 0};
    // The call must be prepared before WriteRequest; each round uses a new engine, so an earlier
    // failure leaves no trace.
    ASSERT_EQ(engine.PrepareCall(&record, 0), S_OK);
    FailingStream stream(failAt);
    EXPECT_EQ(engine.WriteRequest(&stream), E_OUTOFMEMORY) << failAt;
    EXPECT_EQ(stream.writes_, failAt);
  }
}

TEST(SoapRequestWriterFailures, MissingPiecesFail) {
  CTestSoapEngine engine;
  ConversionRecord record{212, 0};
  ASSERT_EQ(engine.PrepareCall(&record, 0), S_OK);
  EXPECT_EQ(engine.WriteRequest(nullptr), E_FAIL);
  // PrepareCall accepts the index, although the list holds only operations 0 and 1; the failure
  // appears when the request is written.
  ASSERT_EQ(engine.PrepareCall(&record, 2), S_OK);  // past the end of the operation list
  CWriteStreamOnCString stream;
  EXPECT_EQ(engine.WriteRequest(&stream), E_FAIL);
  engine.ResetCall();
  // With no call prepared, WriteRequest throws instead of returning a failure code.
  EXPECT_THROW(engine.WriteRequest(&stream), CHResultException);

  CTestSoapEngine noHeaders(kConversionOperations, nullptr);
  // Without a header list the failure comes earlier, from PrepareCall itself.
  EXPECT_EQ(noHeaders.PrepareCall(&record, 0), E_FAIL);
}

}  // namespace
}  // namespace quorvel::testing

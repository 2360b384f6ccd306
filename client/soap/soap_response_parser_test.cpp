// soap_response_parser_test.cpp: response documents through the real reader into the
// parameter record: the conversion responses and their edge cases, headers, arrays,
// multi-reference values, structures, enumerations and the release of what was read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/testing/test_soap_engine.h"

namespace quorvel::testing {
namespace {

// Feeds complete SOAP response texts to a test engine and checks the HRESULT, the filled record
// and the state the engine is left in. One fixture parses a single double under several read
// sizes; the other builds a new engine for a parse and swaps one part of an otherwise valid body.
// Stand-alone tests further down bring small description tables of their own, for a count
// overwritten by the response and for document style messages. Where a parse took memory,
// ReleaseOutValues has to run before ResetCall, because the release finds the record through state
// that the reset clears.
constexpr ULONG kChunks[] = {1, 7, 4096};

class ConversionResponse : public ::testing::Test {
 protected:
  // Parses `document` as the response of ConTempFah2Cel, cut into reads of every chunk size;
  // every cut must give the same result.
  HRESULT Parse(const std::string& document, double* result = nullptr) {
    HRESULT first = S_OK;
    // Reads of 1 and 7 bytes cut tags, attribute values and numbers at arbitrary places, while
    // 4096 takes a short document in one go. A new engine for each round keeps the state of one
    // cut out of the next.
    for (size_t i = 0; i < std::size(kChunks); ++i) {
      CTestSoapEngine engine;
      ConversionRecord record{212, -1};
      const HRESULT hr = engine.Parse(0, &record, document, kChunks[i]);
      if (i == 0) first = hr;
      EXPECT_EQ(hr, first) << "chunk " << kChunks[i];
      if (SUCCEEDED(hr)) {
        // Zero shows that every start tag was balanced, also where the skipper swallowed an
        // unknown header: the parser takes that start tag off the depth itself, since it gets no
        // end tag for it.
        EXPECT_EQ(engine.CurrentDepth(), 0);
        if (result) *result = record.Result;
      }
      // The counter belongs to this round's engine, so after three cuts it still tells of one
      // parse and not of three.
      lastReports = engine.mustUnderstandReports;
      // ReleaseOutValues needs the bottom frame and the parameter pointer, and ResetCall drops
      // both, so these two calls cannot change places.
      engine.ReleaseOutValues();
      engine.ResetCall();
    }
    return first;
  }

  // Puts `returnElement` inside an operation element; an empty string gives an operation without a
  // return value. `header` goes in front of the body as a complete Header element, or is left out
  // when empty.
  static std::string Returning(const std::string& returnElement, const std::string& header = "") {
    return ResponseDocument(
        "<snp:ConTempFah2CelResponse xmlns:snp=\"urn:QuorvelService\">" + returnElement + "</snp:ConTempFah2CelResponse>",
        header);
  }

  ComApartment apartment;
  int lastReports = 0;
};

// Covers what the parser tolerates. Parameters match by local name alone, so a foreign prefix on
// "return" and any name for the operation element pass. Text is joined before it is converted:
// "1", the character reference for 0 and "0" make 100. Unknown elements of the envelope namespace
// and unknown headers that need not be understood are passed over.
TEST_F(ConversionResponse, ReadsTheReturnValue) {
  const struct {
    std::string document;
    double value;
  } cases[] = {
      {Returning("<return xsi:type=\"xsd:double\">100</return>"), 100},
      {Returning("<return> 100 </return>"), 100},
      {Returning("<x:return xmlns:x=\"urn:other\">-40</x:return>"), -40},
      {Returning("<return>1&#48;0</return>"), 100},
      {Returning("<return>\n  37.5\n</return>"), 37.5},
      {Returning("<return xsi:nil=\"false\">98.599999999999994</return>"), 98.6},
      {Returning("<return xsi:nil=\"0\">5</return>"), 5},
      {ResponseDocument("<Anything><return>100</return></Anything>"), 100},
      {ResponseDocument("\n <m:Other xmlns:m=\"urn:x\">\n  <return>7</return>\n </m:Other>\n"), 7},
      {Returning("<return>100</return>",
                 "<soap:Header><t:Trace xmlns:t=\"urn:trace\"><t:Inner a=\"1\">x</t:Inner></t:Trace>"
                 "<u:Other xmlns:u=\"urn:u\" soap:mustUnderstand=\"0\"/></soap:Header>"),
       100},
      {std::string(kEnvelopeOpen) + "<soap:Extra><soap:Deeper/></soap:Extra><soap:Body><R><return>1</return></R>"
                                    "</soap:Body></soap:Envelope>",
       1},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>" + Returning("<return>2</return>"), 2},
      // Infinities as other stacks write them.
      {Returning("<return xsi:type=\"xsd:double\">Infinity</return>"), INFINITY},
      {Returning("<return xsi:type=\"xsd:double\">-Infinity</return>"), -INFINITY},
      {Returning("<return>inf</return>"), INFINITY},
      {Returning("<return>-Inf</return>"), -INFINITY},
  };
  for (const auto& c : cases) {
    double result = -1;
    EXPECT_EQ(Parse(c.document, &result), S_OK) << c.document;
    // Exact comparison is intended: 98.599999999999994 is the 17-digit form of the double 98.6, so
    // a conversion that is off by one bit shows here. INFINITY also compares equal to itself.
    EXPECT_EQ(result, c.value) << c.document;
  }
}

// The documents fail at different stages. An empty value fails at its end tag, a second "return"
// when the entry is found already seen, and a second Header because the state has moved on. An
// empty Body parses to its end but never reaches an operation element. The envelope namespace
// without its final slash fails because namespaces are compared character by character.
TEST_F(ConversionResponse, RejectsBrokenResponses) {
  const std::string cases[] = {
      Returning("<return></return>"),
      Returning("<return/>"),
      Returning("<return>1e400</return>"),
      Returning("<return>12abc</return>"),
      Returning("<return xsi:nil=\"true\"/>"),
      Returning("<return href=\"#id1\"/>"),
      Returning("<return>1</return><return>2</return>"),
      Returning(""),
      Returning("<result>1</result>"),
      Returning("<return><inner>1</inner></return>"),
      Returning("<return>1</return>", "<soap:Header><x:Must xmlns:x=\"urn:x\" soap:mustUnderstand=\"1\"/></soap:Header>"),
      Returning("<return>1</return>", "<soap:Header><x:Must xmlns:x=\"urn:x\" soap:mustUnderstand=\"maybe\"/></soap:Header>"),
      ResponseDocument("<R><return>1</return></R><return>2</return>"),
      ResponseDocument("<R><return>1</return></R><Extra/>"),
      ResponseDocument(""),
      std::string(kEnvelopeOpen) + "<soap:Body><R><return>1</return></R></soap:Body><soap:Header/></soap:Envelope>",
      std::string(kEnvelopeOpen) + "<x:Foreign xmlns:x=\"urn:x\"/><soap:Body><R><return>1</return></R></soap:Body></soap:Envelope>",
      std::string(kEnvelopeOpen) + "<soap:Header/><soap:Header/><soap:Body><R><return>1</return></R></soap:Body></soap:Envelope>",
      "<Envelope><Body><R><return>1</return></R></Body></Envelope>",
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope\"><soap:Body><R><return>1</return></R></soap:Body></soap:Envelope>",
      std::string(kEnvelopeOpen) + "<soap:Envelope/></soap:Envelope>",
      std::string(kEnvelopeOpen) + "<soap:Body><R><return>1</return></R></soap:Body>",
      "",
      "not xml",
  };
  for (const auto& document : cases) {
    // Only the sign is checked, since some of these failures are the parser's own and others, such
    // as text that is not XML, come from the reader with its own codes.
    EXPECT_LT(Parse(document), 0) << document;
  }
}

TEST_F(ConversionResponse, MustUnderstandIsReported) {
  EXPECT_LT(Parse(Returning("<return>1</return>",
                            "<soap:Header><x:Must xmlns:x=\"urn:x\" soap:mustUnderstand=\"1\"/></soap:Header>")),
            0);
  // The value 1 comes from the engine of the last cut alone; a header that is merely skipped would
  // leave the counter at 0.
  EXPECT_EQ(lastReports, 1);
}

TEST_F(ConversionResponse, TheEngineIsReusableAfterAFailure) {
  CTestSoapEngine engine;
  ConversionRecord record{};
  // The nested element arrives while a number is awaited, so the parse stops with a value frame
  // open and the waiting flags still set.
  EXPECT_LT(engine.Parse(0, &record, Returning("<return><x>bad</x></return>")), 0);
  engine.ResetCall();
  EXPECT_EQ(engine.Parse(0, &record, Returning("<return>3</return>")), S_OK);
  EXPECT_EQ(record.Result, 3);
  // No ResetCall stands between these two parses: preparing a call replaces the frames, and the
  // start of a document resets the envelope state and the depth. The index 1 selects the second
  // operation of the engine's list.
  EXPECT_EQ(engine.Parse(1, &record, ResponseDocument("<R><return>4</return></R>")), S_OK);
  EXPECT_EQ(record.Result, 4);
  engine.ResetCall();
}

// A response with arrays, structures, an enumeration, text values and headers.
struct ResponseRecord {
  // The block comes from the engine's memory manager while the response is read. ReleaseOutValues
  // frees it and sets the pointer to null, which TearDown checks.
  int32_t* Items;
  // Written by the parser as items arrive, not read from an element of its own; the same holds for
  // PointCount and NameCount.
  int32_t ItemCount;
  int32_t Fixed[3];
  Point* Points;
  int32_t PointCount;
  Point Where;
  int32_t Colour;
  BSTR Text;
  SoapByteBlock Blob;
  BSTR* Names;
  int32_t NameCount;
  // The one field here that may be nil, in which case it stays null; a nil Text is refused.
  BSTR Optional;
};

const int32_t kFixedDimensions[] = {1, 3};

constexpr uint32_t kOut = InResponse;
// The last argument is the position, within this same table, of the entry that holds an array's
// count: Items points to 1, Points to 4 and Names to 10, while -1 means no count field. Adding or
// moving an entry shifts these positions, so they have to be changed along with it.
const SoapDescriptionEntry kResponseEntries[] = {
    TEST_SOAP_ENTRY("Items", XsdInt, kOut | PointerArray, offsetof(ResponseRecord, Items), nullptr, nullptr, 1),
    TEST_SOAP_ENTRY("ItemCount", XsdInt, kOut | NeverWritten, offsetof(ResponseRecord, ItemCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Fixed", XsdInt, kOut | InlineArray, offsetof(ResponseRecord, Fixed), kFixedDimensions, nullptr, -1),
    TEST_SOAP_ENTRY("Points", XsdNested, kOut | PointerArray, offsetof(ResponseRecord, Points), nullptr, &kPointMap, 4),
    TEST_SOAP_ENTRY("PointCount", XsdInt, kOut | NeverWritten, offsetof(ResponseRecord, PointCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Where", XsdNested, kOut, offsetof(ResponseRecord, Where), nullptr, &kPointMap, -1),
    TEST_SOAP_ENTRY("Colour", XsdNested, kOut, offsetof(ResponseRecord, Colour), nullptr, &kColourMap, -1),
    TEST_SOAP_ENTRY("Text", XsdString, kOut, offsetof(ResponseRecord, Text), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Blob", XsdBase64Binary, kOut, offsetof(ResponseRecord, Blob), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Names", XsdString, kOut | PointerArray, offsetof(ResponseRecord, Names), nullptr, nullptr, 10),
    TEST_SOAP_ENTRY("NameCount", XsdInt, kOut | NeverWritten, offsetof(ResponseRecord, NameCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Optional", XsdString, kOut | NilAllowed, offsetof(ResponseRecord, Optional), nullptr, nullptr, -1),
    TEST_SOAP_END};

const SoapDescriptionMap kRpcResponse =
    TEST_SOAP_MAP("Call", MapOperation, kResponseEntries, sizeof(ResponseRecord), 8, kRpc, "urn:test");
// Shares its entries with the map above and differs in the flags only: an array without a declared
// size is refused there and grows here.
const SoapDescriptionMap kDocResponse =
    TEST_SOAP_MAP("Call", MapOperation, kResponseEntries, sizeof(ResponseRecord), 8, WrappedDocument, "urn:test");
const SoapDescriptionMap kRpcHeaders = TEST_SOAP_MAP("Call", MapHeaderSet, kHeaderEntries, sizeof(HeaderRecord), 1, kRpc, "urn:test");

// Everything but the part under test, so that a document is complete.
const std::string kRest =
    "<Fixed soapenc:arrayType=\"xsd:int[3]\"><int>1</int><int>2</int><int>3</int></Fixed>"
    "<Points soapenc:arrayType=\"q1:Point[1]\" xmlns:q1=\"urn:test\"><Point><X>5</X><Y>6</Y></Point></Points>"
    "<Where><X>1</X><Y>2</Y></Where><Colour>Green</Colour><Text>a&lt;b &#xE9;</Text><Blob>TWFu\nTWE=</Blob>"
    "<Names soapenc:arrayType=\"xsd:string[2]\"><string>one</string><string></string></Names>"
    "<Optional xsi:nil=\"true\"/>";
// Kept apart from kRest so that a test can put another form of the array in its place.
const std::string kItems = "<Items soapenc:arrayType=\"xsd:int[3]\"><int>7</int><int>8</int><int>9</int></Items>";
const std::string kTraceHeader = "<soap:Header><Trace>t-1</Trace></soap:Header>";

class RichResponse : public ::testing::Test {
 protected:
  // Starts each parse from a new engine and an emptied record. Values of an earlier parse must be
  // released by TearDown first, or clearing the record would lose the only pointers to them. The
  // map goes into the list before the engine is built from it.
  HRESULT Parse(const SoapDescriptionMap& map, const std::string& body, const std::string& header = kTraceHeader,
                ULONG chunk = 4096) {
    operations[0] = &map;
    engine = std::make_unique<CTestSoapEngine>(operations, headerMaps, &headers, "urn:service");
    record = ResponseRecord{};
    return engine->Parse(0, &record, ResponseDocument("<r:CallResponse xmlns:r=\"urn:test\">" + body + "</r:CallResponse>", header),
                         chunk);
  }
  // Tests also call this between two parses, after failures as well as successes, so it proves
  // that a half-read response is released too. A second run changes nothing: after ResetCall there
  // are no frames and the release returns at once.
  void TearDown() override {
    if (!engine) return;
    engine->ReleaseOutValues();
    EXPECT_EQ(record.Items, nullptr);
    EXPECT_EQ(record.Points, nullptr);
    EXPECT_EQ(record.Text, nullptr);
    EXPECT_EQ(record.Blob.Bytes, nullptr);
    EXPECT_EQ(record.Names, nullptr);
    EXPECT_EQ(headers.Trace, nullptr);
    engine->ResetCall();
  }

  // Members are destroyed in reverse order, so declaring the apartment first keeps it alive until
  // the engine has let go of its reader.
  ComApartment apartment;
  // The null in the last slot ends the list; the parser walks it from the start and stops there.
  const SoapDescriptionMap* operations[2] = {nullptr, nullptr};
  const SoapDescriptionMap* headerMaps[2] = {&kRpcHeaders, nullptr};
  HeaderRecord headers{};
  ResponseRecord record{};
  std::unique_ptr<CTestSoapEngine> engine;
};

TEST_F(RichResponse, ReadsEveryKindOfValue) {
  for (ULONG chunk : kChunks) {
    // The previous round's strings and blocks have to go before Parse empties the record.
    if (engine) TearDown();
    ASSERT_EQ(Parse(kRpcResponse, kItems + kRest, kTraceHeader, chunk), S_OK) << chunk;
    // The counts are asserted, not merely expected, because the lines after them index into the
    // arrays.
    ASSERT_EQ(record.ItemCount, 3);
    EXPECT_EQ(record.Items[0], 7);
    EXPECT_EQ(record.Items[2], 9);
    EXPECT_EQ(record.Fixed[1], 2);
    ASSERT_EQ(record.PointCount, 1);
    EXPECT_EQ(record.Points[0].X, 5);
    EXPECT_EQ(record.Points[0].Y, 6);
    EXPECT_EQ(record.Where.X, 1);
    EXPECT_EQ(record.Where.Y, 2);
    EXPECT_EQ(record.Colour, 20);
    EXPECT_EQ(std::u16string_view(record.Text, SysStringLen(record.Text)), u"a<b \u00E9");
    // The encoded text has a line break in its middle, which must not count: five bytes come out.
    ASSERT_EQ(record.Blob.Length, 5);
    EXPECT_EQ(std::memcmp(record.Blob.Bytes, "ManMa", 5), 0);
    ASSERT_EQ(record.NameCount, 2);
    EXPECT_EQ(std::u16string_view(record.Names[0], SysStringLen(record.Names[0])), u"one");
    // An empty string element gives an allocated string of length 0, while the nil Optional below
    // stays null.
    EXPECT_NE(record.Names[1], nullptr);
    EXPECT_EQ(SysStringLen(record.Names[1]), 0u);
    EXPECT_EQ(record.Optional, nullptr);
    EXPECT_EQ(std::u16string_view(headers.Trace, SysStringLen(headers.Trace)), u"t-1");
    EXPECT_EQ(engine->CurrentDepth(), 0);
  }
}

// An entry found in the header map is read like any other value, so its mustUnderstand attribute
// is never looked at and nothing is reported.
TEST_F(RichResponse, AHeaderEntryTheMapKnowsMayAskToBeUnderstood) {
  ASSERT_EQ(Parse(kRpcResponse, kItems + kRest, "<soap:Header><Trace soap:mustUnderstand=\"1\">t</Trace></soap:Header>"), S_OK);
  EXPECT_EQ(std::u16string_view(headers.Trace, SysStringLen(headers.Trace)), u"t");
  EXPECT_EQ(engine->mustUnderstandReports, 0);
}

// In an encoded message a pointer array must declare a size and deliver exactly that many items: 4
// for 3 and 1 for 3 both fail, and a type without brackets is no size. Zero is valid and takes no
// block. An inline array may leave the size out, but a declared one must equal its three slots.
TEST_F(RichResponse, EncodedArraysNeedTheirSizeAndHoldNoMore) {
  EXPECT_EQ(Parse(kRpcResponse, "<Items><int>1</int></Items>" + kRest), E_FAIL);
  TearDown();
  EXPECT_EQ(Parse(kRpcResponse, "<Items soapenc:arrayType=\"xsd:int[3]\"><int>1</int><int>2</int><int>3</int><int>4</int>"
                                "</Items>" + kRest),
            E_FAIL);
  TearDown();
  EXPECT_EQ(Parse(kRpcResponse, "<Items soapenc:arrayType=\"xsd:int[3]\"><int>1</int></Items>" + kRest), E_FAIL);
  TearDown();
  EXPECT_EQ(Parse(kRpcResponse, "<Items soapenc:arrayType=\"xsd:int\"><int>1</int></Items>" + kRest), E_FAIL);
  TearDown();
  EXPECT_EQ(Parse(kRpcResponse, "<Items soapenc:arrayType=\"xsd:int[0]\"/>" + kRest), S_OK);
  EXPECT_EQ(record.ItemCount, 0);
  EXPECT_EQ(record.Items, nullptr);
  TearDown();
  const std::string fourFixed = "<Fixed><int>1</int><int>2</int><int>3</int><int>4</int></Fixed>";
  std::string rest = kRest;
  // kRest begins with the Fixed element, so replacing from 0 through the 8 characters of its end
  // tag swaps that element and nothing else.
  rest.replace(0, rest.find("</Fixed>") + 8, fourFixed);
  EXPECT_EQ(Parse(kRpcResponse, kItems + rest), E_FAIL);
  TearDown();
  rest = kRest;
  rest.replace(0, rest.find("</Fixed>") + 8, "<Fixed soapenc:arrayType=\"xsd:int[4]\"><int>1</int></Fixed>");
  EXPECT_EQ(Parse(kRpcResponse, kItems + rest), E_FAIL);
}

// With no size to go by, the block starts at 10 slots and doubles to 20 and then 40, so 25 items
// cross two moves of the block. The count must still be 25, not the number of slots.
TEST_F(RichResponse, ADocumentArrayWithoutSizeGrows) {
  std::string items = "<Items>";
  for (int i = 0; i < 25; ++i) items += "<item>" + std::to_string(i * 3) + "</item>";
  items += "</Items>";
  ASSERT_EQ(Parse(kDocResponse, items + kRest), S_OK);
  ASSERT_EQ(record.ItemCount, 25);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(record.Items[i], i * 3);
}

TEST_F(RichResponse, MultiReferenceStructuresAndArrays) {
  std::string rest = kRest;
  rest.replace(rest.find("<Where>"), rest.find("</Where>") + 8 - rest.find("<Where>"), "<Where href=\"#w\"/>");
  const std::string body = "<Items href=\"#a\"/>" + rest;
  // The targets stand beside the operation element in the body and are found by their id; their
  // own names match no parameter. Both fields count as seen from the moment their href is read.
  const std::string document = ResponseDocument(
      "<r:CallResponse xmlns:r=\"urn:test\">" + body + "</r:CallResponse>"
      "<q:Point xmlns:q=\"urn:test\" id=\"w\"><X>11</X><Y>12</Y></q:Point>"
      "<soapenc:Array id=\"a\" soapenc:arrayType=\"xsd:int[2]\"><int>21</int><int>22</int></soapenc:Array>",
      kTraceHeader);
  operations[0] = &kRpcResponse;
  engine = std::make_unique<CTestSoapEngine>(operations, headerMaps, &headers, "urn:service");
  ASSERT_EQ(engine->Parse(0, &record, document), S_OK);
  EXPECT_EQ(record.Where.X, 11);
  EXPECT_EQ(record.Where.Y, 12);
  ASSERT_EQ(record.ItemCount, 2);
  EXPECT_EQ(record.Items[1], 22);
  TearDown();

  const std::string unresolved = ResponseDocument(
      "<r:CallResponse xmlns:r=\"urn:test\">" + body + "</r:CallResponse>"
      "<q:Point xmlns:q=\"urn:test\" id=\"w\"><X>11</X><Y>12</Y></q:Point>", kTraceHeader);
  engine = std::make_unique<CTestSoapEngine>(operations, headerMaps, &headers, "urn:service");
  record = ResponseRecord{};
  // Each element is acceptable by itself here; the failure comes at the end of the parse, because
  // the reference to "a" is still open.
  EXPECT_EQ(engine->Parse(0, &record, unresolved), E_FAIL);
  TearDown();

  const std::string twice = ResponseDocument(
      "<r:CallResponse xmlns:r=\"urn:test\"><Items href=\"#w\"/>" + rest + "</r:CallResponse>", kTraceHeader);
  engine = std::make_unique<CTestSoapEngine>(operations, headerMaps, &headers, "urn:service");
  record = ResponseRecord{};
  // Items and Where name the same id, and the second is refused while the first is still pending.
  EXPECT_EQ(engine->Parse(0, &record, twice), E_FAIL);
  TearDown();

  const std::string targetWithHref = ResponseDocument(
      "<r:CallResponse xmlns:r=\"urn:test\">" + body + "</r:CallResponse>"
      "<q:Point xmlns:q=\"urn:test\" id=\"w\" href=\"#z\"><X>11</X><Y>12</Y></q:Point>", kTraceHeader);
  engine = std::make_unique<CTestSoapEngine>(operations, headerMaps, &headers, "urn:service");
  record = ResponseRecord{};
  // A referenced element may not refer onward, so chains and cycles of references cannot arise.
  EXPECT_EQ(engine->Parse(0, &record, targetWithHref), E_FAIL);
}

// Each pair breaks one rule: an unknown or empty constant, a member left out, repeated or not
// described, a number above the int32_t limit of 2147483647, and nil where it is not allowed. The
// rest of the body stays valid, so nothing else can cause the failure.
TEST_F(RichResponse, WrongValuesFail) {
  const std::pair<std::string, std::string> replacements[] = {
      {"<Colour>Green</Colour>", "<Colour>Blue</Colour>"},
      {"<Colour>Green</Colour>", "<Colour></Colour>"},
      {"<Where><X>1</X><Y>2</Y></Where>", "<Where><X>1</X></Where>"},
      {"<Where><X>1</X><Y>2</Y></Where>", "<Where><X>1</X><X>2</X></Where>"},
      {"<Where><X>1</X><Y>2</Y></Where>", "<Where><X>1</X><Y>2</Y><Z>3</Z></Where>"},
      {"<Where><X>1</X><Y>2</Y></Where>", "<Where><X>99999999999</X><Y>2</Y></Where>"},
      {"<Text>a&lt;b &#xE9;</Text>", "<Text xsi:nil=\"true\"/>"},
  };
  for (const auto& [from, to] : replacements) {
    std::string rest = kRest;
    rest.replace(rest.find(from), from.size(), to);
    EXPECT_EQ(Parse(kRpcResponse, kItems + rest), E_FAIL) << to;
    TearDown();
  }
  // A required response header that did not come.
  EXPECT_EQ(Parse(kRpcResponse, kItems + kRest, ""), E_FAIL);
}

TEST_F(RichResponse, MarkupInsideATextValueBecomesText) {
  std::string rest = kRest;
  rest.replace(rest.find("<Text>"), rest.find("</Text>") + 7 - rest.find("<Text>"),
               "<Text>x<b:i xmlns:b=\"urn:b\" k=\"v\">bold</b:i></Text>");
  ASSERT_EQ(Parse(kRpcResponse, kItems + rest), S_OK);
  // The inner tags come back as text with their attribute, but the namespace declaration is gone.
  // The depth checked next must be 0 even though the inner element was never handled as a child.
  EXPECT_EQ(std::u16string_view(record.Text, SysStringLen(record.Text)), u"x<b:i k=\"v\">bold</b:i>");
  EXPECT_EQ(engine->CurrentDepth(), 0);
}

}  // namespace
}  // namespace quorvel::testing

namespace quorvel::testing {
namespace {

struct CountedNames {
  BSTR* Names;
  int32_t NameCount;
};
// NameCount lacks the NeverWritten flag that the counts of the earlier table carry, so here the
// response itself can set it.
const SoapDescriptionEntry kCountedEntries[] = {
    TEST_SOAP_ENTRY("Names", XsdString, InResponse | PointerArray, offsetof(CountedNames, Names), nullptr, nullptr, 1),
    TEST_SOAP_ENTRY("NameCount", XsdInt, InResponse, offsetof(CountedNames, NameCount), nullptr, nullptr, -1),
    TEST_SOAP_END};
const SoapDescriptionMap kCounted =
    TEST_SOAP_MAP("Counted", MapOperation, kCountedEntries, sizeof(CountedNames), 2, kRpc, "urn:test");
const SoapDescriptionMap* const kCountedOperations[] = {&kCounted, nullptr};

// A count that arrives after its items must not make the release step past them.
TEST(SoapResponseRelease, ACountOverwrittenAfterTheItemsIsBounded) {
  ComApartment apartment;
  CTestSoapEngine engine(kCountedOperations, kConversionHeaders);
  CountedNames record{};
  // The array writes a count of 1, and the later element replaces it with 100000 while the block
  // still has its single declared slot.
  ASSERT_EQ(engine.Parse(0, &record,
                         ResponseDocument("<R><Names soapenc:arrayType=\"xsd:string[1]\"><string>a</string></Names>"
                                          "<NameCount>100000</NameCount></R>")),
            S_OK);
  EXPECT_EQ(record.NameCount, 100000);
  // The release takes the smaller of the count field and the slots that fit in the block's size,
  // so it stops long before 100000.
  engine.ReleaseOutValues();
  EXPECT_EQ(record.Names, nullptr);
  engine.ResetCall();
}

}  // namespace
}  // namespace quorvel::testing

namespace quorvel::testing {
namespace {

struct BareRecord {
  int32_t A;
  double B;
};
struct Pair {
  int32_t X;
  int32_t Y;
};
struct UnwrappedRecord {
  Pair Where;
};
const SoapDescriptionEntry kBareEntries[] = {
    TEST_SOAP_ENTRY("A", XsdInt, InResponse, offsetof(BareRecord, A), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("B", XsdDouble, InResponse, offsetof(BareRecord, B), nullptr, nullptr, -1), TEST_SOAP_END};
const SoapDescriptionMap kBare = TEST_SOAP_MAP("Bare", MapOperation, kBareEntries, sizeof(BareRecord), 2, BareDocument, "urn:b");
// The members carry no direction flags, yet they are read and both are required once the structure
// is open.
const SoapDescriptionEntry kPairEntries[] = {TEST_SOAP_ENTRY("X", XsdInt, 0, offsetof(Pair, X), nullptr, nullptr, -1),
                                             TEST_SOAP_ENTRY("Y", XsdInt, 0, offsetof(Pair, Y), nullptr, nullptr, -1),
                                             TEST_SOAP_END};
const SoapDescriptionMap kPair = TEST_SOAP_MAP("Pair", MapStructure, kPairEntries, sizeof(Pair), 2, 0, "urn:b");
const SoapDescriptionEntry kUnwrappedEntries[] = {
    TEST_SOAP_ENTRY("Where", XsdNested, InResponse, offsetof(UnwrappedRecord, Where), nullptr, &kPair, -1), TEST_SOAP_END};
// Unwrapping is accepted only together with BareDocument and a single described element; another
// combination makes the first body element fail.
const SoapDescriptionMap kUnwrapped = TEST_SOAP_MAP("Unwrapped", MapOperation, kUnwrappedEntries, sizeof(UnwrappedRecord), 1,
                                                    BareDocument | UnwrapStructParameter, "urn:b");
const SoapDescriptionMap* const kDocumentOperations[] = {&kBare, &kUnwrapped, nullptr};

TEST(DocumentStyleResponse, BareParametersStandInTheBody) {
  ComApartment apartment;
  CTestSoapEngine engine(kDocumentOperations, kConversionHeaders);
  BareRecord record{};
  // The element that opens the operation is also its first parameter, so the parser handles it
  // twice. One parameter has a namespace and the other has none, and both match.
  ASSERT_EQ(engine.Parse(0, &record, ResponseDocument("<A xmlns=\"urn:b\">4</A><B>2.5</B>")), S_OK);
  EXPECT_EQ(record.A, 4);
  EXPECT_EQ(record.B, 2.5);
  EXPECT_EQ(engine.CurrentDepth(), 0);
  engine.ResetCall();
  EXPECT_EQ(engine.Parse(0, &record, ResponseDocument("<A>4</A>")), E_FAIL);  // B is missing
  engine.ResetCall();
  // All parameters are present by then; it is the repeated element that fails.
  EXPECT_EQ(engine.Parse(0, &record, ResponseDocument("<A>4</A><B>1</B><A>5</A>")), E_FAIL);
  engine.ResetCall();
}

TEST(DocumentStyleResponse, AnUnwrappedStructureHasItsMembersInTheBody) {
  ComApartment apartment;
  CTestSoapEngine engine(kDocumentOperations, kConversionHeaders);
  UnwrappedRecord record{};
  // Neither element names the parameter Where: the parser opens a frame for the structure at the
  // first one and closes it at the end tag of the body.
  ASSERT_EQ(engine.Parse(1, &record, ResponseDocument("<X>1</X><Y>2</Y>")), S_OK);
  EXPECT_EQ(record.Where.X, 1);
  EXPECT_EQ(record.Where.Y, 2);
  EXPECT_EQ(engine.CurrentDepth(), 0);
  engine.ResetCall();
  // The gap is noticed at the end tag of the body, when the structure frame is checked for its
  // required members.
  EXPECT_EQ(engine.Parse(1, &record, ResponseDocument("<X>1</X>")), E_FAIL);
  engine.ResetCall();
}

}  // namespace
}  // namespace quorvel::testing

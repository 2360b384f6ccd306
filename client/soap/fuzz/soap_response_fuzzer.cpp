// soap_response_fuzzer.cpp: arbitrary bytes as a SOAP response and as a SOAP fault, through
// the real reader, into the engine and the fault parser. Nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/soap/soap_fault_parser.h"
#include "client/testing/test_soap_engine.h"

namespace quorvel::testing {
namespace {

// Feeds each input through four parses: a conversion record, a rich record under an RPC and under
// a document description, and a fault. The structs here are the targets the engine fills, and the
// description tables tell it each member's name, type and offset. Engine runs release what they
// produced and then reset, so every run starts from fresh objects and leaks show up per input.
// Struct members and table entries must change together.
struct Point {
  int32_t X;
  BSTR Label;
};
struct RichRecord {
  int32_t* Items;
  int32_t ItemCount;
  double Fixed[2];
  Point* Points;
  int32_t PointCount;
  Point Where;
  int32_t Colour;
  SoapByteBlock Blob;
  SoapByteBlock Hex;
  BSTR Text;
};
struct Headers {
  BSTR Trace;
};

const SoapDescriptionEntry kPointEntries[] = {
    TEST_SOAP_ENTRY("X", XsdInt, 0, offsetof(Point, X), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Label", XsdString, NilAllowed, offsetof(Point, Label), nullptr, nullptr, -1), TEST_SOAP_END};
const SoapDescriptionMap kPointMap = TEST_SOAP_MAP("Point", MapStructure, kPointEntries, sizeof(Point), 2, 0, "urn:f");
const SoapDescriptionEntry kColourEntries[] = {TEST_SOAP_ENTRY("Red", 1, 0, 0, nullptr, nullptr, -1),
                                               TEST_SOAP_ENTRY("Blue", 2, 0, 0, nullptr, nullptr, -1), TEST_SOAP_END};
const SoapDescriptionMap kColourMap = TEST_SOAP_MAP("Colour", MapEnumeration, kColourEntries, 4, 1, 0, "urn:f");
// Shape of the Fixed member, which is one dimension of two elements; it has to agree with the
// array size in RichRecord.
const int32_t kTwo[] = {1, 2};
// The last argument of an array entry is the position in this table of the entry holding its
// count: Items names 1 (ItemCount) and Points names 4 (PointCount). Inserting or reordering
// entries means updating those numbers.
const SoapDescriptionEntry kRichEntries[] = {
    TEST_SOAP_ENTRY("Items", XsdInt, InResponse | PointerArray | NilAllowed, offsetof(RichRecord, Items), nullptr, nullptr, 1),
    TEST_SOAP_ENTRY("ItemCount", XsdInt, InResponse | NeverWritten, offsetof(RichRecord, ItemCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Fixed", XsdDouble, InResponse | InlineArray, offsetof(RichRecord, Fixed), kTwo, nullptr, -1),
    TEST_SOAP_ENTRY("Points", XsdNested, InResponse | PointerArray, offsetof(RichRecord, Points), nullptr, &kPointMap, 4),
    TEST_SOAP_ENTRY("PointCount", XsdInt, InResponse | NeverWritten, offsetof(RichRecord, PointCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Where", XsdNested, InResponse, offsetof(RichRecord, Where), nullptr, &kPointMap, -1),
    TEST_SOAP_ENTRY("Colour", XsdNested, InResponse, offsetof(RichRecord, Colour), nullptr, &kColourMap, -1),
    TEST_SOAP_ENTRY("Blob", XsdBase64Binary, InResponse, offsetof(RichRecord, Blob), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Hex", XsdHexBinary, InResponse, offsetof(RichRecord, Hex), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Text", XsdString, InResponse | NilAllowed, offsetof(RichRecord, Text), nullptr, nullptr, -1),
    TEST_SOAP_END};
const SoapDescriptionEntry kHeaderEntries[] = {
    TEST_SOAP_ENTRY("Trace", XsdString, InResponse | NilAllowed, offsetof(Headers, Trace), nullptr, nullptr, -1), TEST_SOAP_END};

// The 8 equals the ten entries of the table less the two NeverWritten counts.
const SoapDescriptionMap kRpcRich = TEST_SOAP_MAP("Rich", MapOperation, kRichEntries, sizeof(RichRecord), 8, kRpc, "urn:f");
const SoapDescriptionMap kDocRich =
    TEST_SOAP_MAP("Rich", MapOperation, kRichEntries, sizeof(RichRecord), 8, WrappedDocument, "urn:f");
const SoapDescriptionMap kHeaders = TEST_SOAP_MAP("Rich", MapHeaderSet, kHeaderEntries, sizeof(Headers), 0, kRpc, "urn:f");
// The operation number passed to ParseRich indexes this array, 0 for RPC and 1 for wrapped
// document. The header array below runs parallel to it, so both need an element for each
// operation.
const SoapDescriptionMap* const kRichOperations[] = {&kRpcRich, &kDocRich, nullptr};
const SoapDescriptionMap* const kRichHeaders[] = {&kHeaders, &kHeaders, nullptr};

void ParseConversion(const std::string& bytes) {
  CTestSoapEngine engine;
  ConversionRecord record{212, 0};
  engine.Parse(0, &record, bytes, 61);
  engine.ReleaseOutValues();
  engine.ResetCall();
}

void ParseRich(const std::string& bytes, int operation) {
  // Headers and record are zeroed, so pointers the response never sets stay null. Both are
  // declared before the engine and therefore outlive it, which matters because the engine is given
  // the address of headers.
  Headers headers{};
  RichRecord record{};
  CTestSoapEngine engine(kRichOperations, kRichHeaders, &headers, "urn:f");
  engine.Parse(operation, &record, bytes, 4096);
  engine.ReleaseOutValues();
  engine.ResetCall();
}

void ParseFault(const std::string& bytes) {
  com::ComPtr<ISAXXMLReader> reader;
  if (FAILED(CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(reader.Receive())))) {
    // Without a reader the fault path would test nothing, so a failed creation stops the run
    // instead of passing quietly.
    __builtin_trap();
  }
  CFaultRecord fault;
  CSoapFaultParser parser(&fault, reader.Get());
  reader->putContentHandler(&parser);
  sax::testing::TestReadStream stream(bytes, 13);
  com::Variant input(&stream);
  // The result is ignored because most inputs are not well-formed XML, and a refused document is a
  // normal outcome here.
  reader->parse(input);
  // Locals are destroyed in reverse order, so the parser goes before the reader; detaching it
  // first keeps the reader from holding a pointer to a dead handler.
  reader->putContentHandler(nullptr);
}

}  // namespace
}  // namespace quorvel::testing

// libFuzzer calls this once before the first input, which puts COM initialisation ahead of the
// CoCreateInstance call in ParseFault.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Building the string from pointer and size keeps embedded zero bytes, which arbitrary input may
  // contain.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quorvel::testing::ParseConversion(bytes);
  quorvel::testing::ParseRich(bytes, 0);
  quorvel::testing::ParseRich(bytes, 1);
  quorvel::testing::ParseFault(bytes);
  return 0;
}

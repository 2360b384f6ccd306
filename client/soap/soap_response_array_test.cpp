// soap_response_array_test.cpp: arrays of a response against the sizes they announce: the
// engine's memory follows the items that arrive, never the announcement, and running out of
// memory fails the parse with nothing left held.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/soap/crt_heap.h"
#include "client/testing/test_soap_engine.h"

namespace quorvel::testing {
namespace {

// The C heap behind a count: the largest block asked for, the blocks still held, and a size
// above which a request fails as if memory had run out.
class CountingHeap final : public IMemoryManager {
 public:
  explicit CountingHeap(size_t refuseAbove = size_t{1} << 20) : refuseAbove_(refuseAbove) {}

  void* Allocate(size_t bytes) override {
    largest = std::max(largest, bytes);
    if (bytes > refuseAbove_) return nullptr;
    void* block = heap_.Allocate(bytes);
    held += block != nullptr;
    return block;
  }
  void Free(void* block) override {
    held -= block != nullptr;
    heap_.Free(block);
  }
  void* Reallocate(void* block, size_t bytes) override {
    largest = std::max(largest, bytes);
    if (bytes > refuseAbove_) return nullptr;
    void* grown = heap_.Reallocate(block, bytes);
    held += block == nullptr && grown != nullptr;
    return grown;
  }
  size_t GetSize(void* block) override { return heap_.GetSize(block); }

  size_t largest = 0;
  int held = 0;

 private:
  CCRTHeap heap_;
  size_t refuseAbove_;
};

// A response stream that knows its length, as the transport's does.
class KnownLengthStream final : public com::CReadOnlyStream {
 public:
  explicit KnownLengthStream(const std::string& bytes) : length_(bytes.size()), bytes_(bytes, 4096) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override { return bytes_.Read(pv, cb, pcbRead); }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = length_;
    return S_OK;
  }

 private:
  const size_t length_;
  sax::testing::TestReadStream bytes_;
};

struct ArrayRecord {
  int32_t* Items;
  int32_t ItemCount;
  Point* Points;
  int32_t PointCount;
  BSTR* Names;
  int32_t NameCount;
};

constexpr uint32_t kOptionalArray = InResponse | PointerArray | NilAllowed;
constexpr uint32_t kCount = InResponse | NeverWritten;
const SoapDescriptionEntry kArrayEntries[] = {
    TEST_SOAP_ENTRY("Items", XsdInt, kOptionalArray, offsetof(ArrayRecord, Items), nullptr, nullptr, 1),
    TEST_SOAP_ENTRY("ItemCount", XsdInt, kCount, offsetof(ArrayRecord, ItemCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Points", XsdNested, kOptionalArray, offsetof(ArrayRecord, Points), nullptr, &kPointMap, 3),
    TEST_SOAP_ENTRY("PointCount", XsdInt, kCount, offsetof(ArrayRecord, PointCount), nullptr, nullptr, -1),
    TEST_SOAP_ENTRY("Names", XsdString, kOptionalArray, offsetof(ArrayRecord, Names), nullptr, nullptr, 5),
    TEST_SOAP_ENTRY("NameCount", XsdInt, kCount, offsetof(ArrayRecord, NameCount), nullptr, nullptr, -1),
    TEST_SOAP_END};
const SoapDescriptionMap kArrays = TEST_SOAP_MAP("Call", MapOperation, kArrayEntries, sizeof(ArrayRecord), 3, kRpc, "urn:test");
const SoapDescriptionMap* const kArrayOperations[] = {&kArrays, nullptr};

// `count` items made by `item(i)` inside an element that announces `arrayType`.
template <class MakeItem>
std::string ArrayElement(const std::string& name, const std::string& arrayType, int count, MakeItem item) {
  std::string text = "<" + name + " soapenc:arrayType=\"" + arrayType + "\" xmlns:q=\"urn:test\">";
  for (int i = 0; i < count; ++i) text += item(i);
  return text + "</" + name + ">";
}

std::string IntItems(const std::string& arrayType, int count) {
  return ArrayElement("Items", arrayType, count, [](int i) { return "<int>" + std::to_string(i * 7) + "</int>"; });
}

std::string EmptyNames(const std::string& arrayType, int count) {
  return ArrayElement("Names", arrayType, count, [](int) { return std::string("<s/>"); });
}

// `outside` follows the operation element (multi-reference values).
std::string Response(const std::string& arrays, const std::string& outside = "") {
  return ResponseDocument("<r:CallResponse xmlns:r=\"urn:test\">" + arrays + "</r:CallResponse>" + outside);
}

class ArrayResponse : public ::testing::Test {
 protected:
  HRESULT Parse(const std::string& document) {
    engine.SetMemoryManager(&heap);
    return engine.Parse(0, &record, document);
  }
  HRESULT ParseKnownLength(const std::string& document) {
    engine.SetMemoryManager(&heap);
    KnownLengthStream stream(document);
    return engine.Parse(0, &record, &stream);
  }
  // Releases what the parse left and checks that nothing stays held.
  void Release() {
    engine.ReleaseOutValues();
    engine.ResetCall();
    EXPECT_EQ(record.Items, nullptr);
    EXPECT_EQ(record.Points, nullptr);
    EXPECT_EQ(record.Names, nullptr);
    EXPECT_EQ(heap.held, 0);
  }
  void TearDown() override { Release(); }

  ComApartment apartment;
  CTestSoapEngine engine{kArrayOperations, kConversionHeaders};
  CountingHeap heap;
  ArrayRecord record{};
};

TEST_F(ArrayResponse, AnnouncedSizesAgainstTheItems) {
  struct Case {
    const char* arrayType;
    int items;
    HRESULT result;
  } cases[] = {
      {"xsd:int[611919489]", 3, E_FAIL},  // an announcement the items do not fill fails, as a small one does
      {"xsd:int[2147483647]", 0, E_FAIL},
      {"xsd:int[65536,65536]", 2, E_FAIL},  // the product passes the largest count
      {"xsd:int[2147483647,2147483647,2147483647]", 1, E_FAIL},
      {"xsd:int[4294967296]", 1, E_FAIL},
      {"xsd:int[0]", 0, S_OK},
      {"xsd:int[0]", 1, E_FAIL},
      {"xsd:int[3]", 3, S_OK},
      {"xsd:int[3]", 4, E_FAIL},
      {"xsd:int[2,3]", 6, S_OK},
      {"xsd:int[1000]", 1000, S_OK},
      {"xsd:int[1000]", 999, E_FAIL},
      {"xsd:int[1000]", 1001, E_FAIL},
  };
  for (const Case& c : cases) {
    heap = CountingHeap();
    record = ArrayRecord{};
    EXPECT_EQ(Parse(Response(IntItems(c.arrayType, c.items))), c.result) << c.arrayType << " " << c.items;
    // Growth doubles from ten slots: never more than twice what arrived.
    EXPECT_LE(heap.largest, 2 * sizeof(int32_t) * std::max(c.items, 10)) << c.arrayType << " " << c.items;
    if (c.result == S_OK) {
      ASSERT_EQ(record.ItemCount, c.items) << c.arrayType;
      for (int i = 0; i < c.items; ++i) ASSERT_EQ(record.Items[i], i * 7) << c.arrayType << " item " << i;
    }
    Release();
  }
}

TEST_F(ArrayResponse, AnArrayCannotAnnounceMoreItemsThanTheResponseHolds) {
  // An item takes four bytes at the least ("<s/>"): no item block is asked for at all.
  EXPECT_EQ(ParseKnownLength(Response(EmptyNames("xsd:string[1000]", 3))), E_FAIL);
  EXPECT_EQ(heap.largest, 0u);
  Release();
  ASSERT_EQ(ParseKnownLength(Response(EmptyNames("xsd:string[300]", 300))), S_OK);
  ASSERT_EQ(record.NameCount, 300);
  EXPECT_EQ(SysStringLen(record.Names[299]), 0u);
}

TEST_F(ArrayResponse, ReferencedItemsSurviveTheArrayGrowing) {
  constexpr int kCount = 25;  // past the first two blocks
  std::string targets;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    targets += "<q:Point xmlns:q=\"urn:test\" id=\"p" + n + "\"><X>" + n + "</X><Y>-" + n + "</Y></q:Point>";
    targets += "<v id=\"i" + n + "\">" + std::to_string(i * 3) + "</v>";
  }
  const std::string points = ArrayElement("Points", "q:Point[25]", kCount, [](int i) {
    return "<Point href=\"#p" + std::to_string(i) + "\"/>";
  });
  const std::string items =
      ArrayElement("Items", "xsd:int[25]", kCount, [](int i) { return "<int href=\"#i" + std::to_string(i) + "\"/>"; });
  ASSERT_EQ(Parse(Response(points + items, targets)), S_OK);
  ASSERT_EQ(record.PointCount, kCount);
  ASSERT_EQ(record.ItemCount, kCount);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(record.Points[i].X, i);
    EXPECT_EQ(record.Points[i].Y, -i);
    EXPECT_EQ(record.Items[i], i * 3);
  }
}

TEST_F(ArrayResponse, RunningOutOfMemoryFailsTheParseAndHoldsNothing) {
  struct Case {
    size_t refuseAbove;
    HRESULT result;
  } cases[] = {
      {0, E_OUTOFMEMORY},     // the first block
      {100, E_OUTOFMEMORY},   // the second: ten names were read and must be freed
      {1000, S_OK},
  };
  for (const Case& c : cases) {
    heap = CountingHeap(c.refuseAbove);
    record = ArrayRecord{};
    const std::string names =
        ArrayElement("Names", "xsd:string[50]", 50, [](int i) { return "<s>n" + std::to_string(i) + "</s>"; });
    EXPECT_EQ(Parse(Response(names)), c.result) << c.refuseAbove;
    if (c.result == S_OK) {
      EXPECT_EQ(record.NameCount, 50);
    }
    Release();
  }
}

}  // namespace
}  // namespace quorvel::testing

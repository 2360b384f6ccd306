// memory_stream_test.cpp
#include "platform/com/memory_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_ptr.h"

namespace {

using quorvel::com::ComPtr;

// Drives the memory stream through IStream alone: identity and reference counts, reading to the
// end, writing and seeking, and a write that cannot get its memory. Each test adopts the pointer
// from SHCreateMemStream, so the ComPtr takes over the creation reference instead of adding
// another.
TEST(MemoryStream, AnswersTheStreamIdsWithOneCountedPointer) {
  using quorvel::com::IidOf;
  auto stream = ComPtr<IStream>::Adopt(SHCreateMemStream(nullptr, 0));
  ASSERT_TRUE(stream);
  for (const IID& iid : {IidOf<IUnknown>(), IidOf<ISequentialStream>(), IidOf<IStream>()}) {
    void* out = nullptr;
    ASSERT_EQ(stream->QueryInterface(iid, &out), S_OK) << quorvel::com::FormatGuid(iid);
    EXPECT_EQ(out, stream.Get());
    EXPECT_EQ(stream->Release(), 1u);  // the answer held one reference
  }
  // Starts out non-null, so the check below proves that a refused query clears it.
  void* out = stream.Get();
  EXPECT_EQ(stream->QueryInterface(IidOf<IClassFactory>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(stream->QueryInterface(IidOf<IStream>(), nullptr), E_POINTER);
}

TEST(MemoryStream, ReadsItsCopyThenReportsTheEnd) {
  std::string text = "hello";
  auto stream = ComPtr<IStream>::Adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), 5));
  ASSERT_TRUE(stream);
  text[0] = 'J';  // the stream holds its own copy
  char buffer[8] = {};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer, 3, &read), S_OK);
  EXPECT_EQ(read, 3u);
  // Only 2 bytes are left, so the short count comes with S_FALSE; the next read, at the very end,
  // gives 0 with the same result.
  EXPECT_EQ(stream->Read(buffer + 3, 8, &read), S_FALSE);
  EXPECT_EQ(read, 2u);
  // The reads filled five of the eight zeroed bytes, so the text is terminated.
  EXPECT_EQ(std::string(buffer), "hello");
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_FALSE);
  EXPECT_EQ(read, 0u);
}

TEST(MemoryStream, WritesGrowAndSeekRewinds) {
  auto stream = ComPtr<IStream>::Adopt(SHCreateMemStream(nullptr, 0));
  ASSERT_TRUE(stream);
  ULONG written = 0;
  EXPECT_EQ(stream->Write("abc", 3, &written), S_OK);
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 0u);
  STATSTG stat;
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 3u);
  LARGE_INTEGER back{};
  back.QuadPart = -1;
  EXPECT_EQ(stream->Seek(back, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
}

TEST(MemoryStream, AWriteThatCannotGrowFailsWithoutThrowing) {
  auto stream = ComPtr<IStream>::Adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>("ab"), 2));
  ASSERT_TRUE(stream);
  LARGE_INTEGER far{};
  // The seek succeeds because it allocates nothing. The one-byte write then needs INT64_MAX + 1
  // bytes, more than a vector can hold, so the resize inside Write throws and is turned into a
  // result code.
  far.QuadPart = INT64_MAX;
  ASSERT_EQ(stream->Seek(far, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG written = 7;
  EXPECT_EQ(stream->Write("x", 1, &written), E_OUTOFMEMORY);
  STATSTG stat;
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 2u);  // unchanged
}

}  // namespace

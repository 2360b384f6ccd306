// response_buffer_test.cpp: growth of the response buffer and the chunk work buffer.
#include "client/http/response_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(ResponseBuffer, GrowsFromInlineStorageAndKeepsATerminator) {
  CResponseBuffer buffer;
  EXPECT_EQ(buffer.Capacity(), 4096u);
  EXPECT_EQ(buffer.Data()[0], 0);
  ASSERT_TRUE(buffer.AppendData("abc", -1));
  EXPECT_EQ(buffer.Length(), 3u);
  const std::string big(5000, 'x');
  ASSERT_TRUE(buffer.AppendData(big.data(), static_cast<LONG>(big.size())));
  EXPECT_EQ(buffer.Length(), 5003u);
  EXPECT_EQ(buffer.Capacity(), 4096u + 5001u);  // grows by max(count + 1, 4096)
  EXPECT_EQ(buffer.Data()[5003], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 4), "abcx");
  ASSERT_TRUE(buffer.AppendData("y", 1));
  EXPECT_EQ(buffer.Capacity(), 9097u);  // room was left: no growth
  buffer.EmptyData();
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.Data()[0], 0);
  EXPECT_EQ(buffer.Capacity(), 9097u);  // storage is kept
  EXPECT_FALSE(buffer.AppendData(nullptr, 3));
  EXPECT_FALSE(buffer.AppendData("x", -2));
  EXPECT_TRUE(buffer.AppendData(nullptr, 0));
}

TEST(ChunkWorkBuffer, AnnouncedLimitAllocatesOnlyAsBytesArrive) {
  CChunkWorkBuffer work;
  ASSERT_TRUE(work.Reserve(2048, 0));
  EXPECT_EQ(work.Size(), 2048u);
  ASSERT_TRUE(work.Reserve(0x7FFFFFFE, 10));
  EXPECT_EQ(work.Size(), 2048u);
  EXPECT_EQ(work.Limit(), 0x7FFFFFFEu);
  ASSERT_TRUE(work.MakeRoom(2048));
  EXPECT_EQ(work.Size(), 4096u);
  CChunkWorkBuffer small;
  ASSERT_TRUE(small.Reserve(2048, 0));
  EXPECT_FALSE(small.MakeRoom(2048));  // at its limit
  ASSERT_TRUE(small.Reserve(2048, 3000));  // held bytes beyond the start size
  EXPECT_EQ(small.Size(), 3000u);
}

}  // namespace
}  // namespace quorvel

// packed_status_test.cpp
#include "shared/packed_status.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Besides sub-codes 29 to 32, the rows hold near misses that must not count as asynchronous: 27
// and 33 lie outside the range, and 29 with HTTP 500 fails the test for status 200.
TEST(PackedStatus, AsynchronousSubCodes) {
  struct Case {
    DWORD status;
    bool async;
    bool done;
    bool flush;
  } cases[] = {
      {0x001D00C8, true, false, true},   {0x001E00C8, true, true, true},
      {0x001F00C8, true, false, false},  {0x002000C8, true, true, false},
      {0x001B00C8, false, false, false}, {0x002100C8, false, false, false},
      {PackStatus(500, 29), false, false, false}, {0, false, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsAsyncStatus(c.status), c.async) << std::hex << c.status;
    EXPECT_EQ(IsAsyncDoneStatus(c.status), c.done) << std::hex << c.status;
    EXPECT_EQ(IsAsyncFlushStatus(c.status), c.flush) << std::hex << c.status;
  }
}

TEST(PackedStatus, PacksAndSplits) {
  EXPECT_EQ(PackStatus(500, 19), (19u << 16) + 500u);
  // The low half 0x0194 is 404 and the high half 0x001B is 27, so swapped halves would fail both
  // checks.
  EXPECT_EQ(HttpPart(0x001B0194), 404u);
  EXPECT_EQ(SubPart(0x001B0194), 27u);
}

}  // namespace
}  // namespace quorvel

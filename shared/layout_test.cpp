// layout_test.cpp: the shared records keep the field order handler libraries rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "shared/host_request.h"
#include "shared/stencil_record.h"

namespace quorvel {
namespace {

TEST(HostRequestLayout, FieldsInOrderWithoutGaps) {
  const size_t offsets[] = {
      offsetof(HostRequest, size),          offsetof(HostRequest, serverContext),
      offsetof(HostRequest, kind),          offsetof(HostRequest, state),
      offsetof(HostRequest, handler),       offsetof(HostRequest, module),
      offsetof(HostRequest, extension),     offsetof(HostRequest, dllCache),
      offsetof(HostRequest, cachedFile),    offsetof(HostRequest, cacheEntry),
      offsetof(HostRequest, fileCache),     offsetof(HostRequest, mutex),
      offsetof(HostRequest, startTicks),    offsetof(HostRequest, ecb),
      offsetof(HostRequest, processProc),   offsetof(HostRequest, asyncCompleteProc),
      offsetof(HostRequest, pendingData),   offsetof(HostRequest, pendingLength),
      offsetof(HostRequest, userData)};
  for (size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << i;
  EXPECT_LE(sizeof(HostRequest), kRequestBlockSize);
  EXPECT_EQ(kRequestBlockSize, 344u);
}

TEST(StencilRecordLayout, TagFieldsAtFixedOffsets) {
  EXPECT_EQ(offsetof(StencilRecord, dllPath) + sizeof(StencilRecord::dllPath),
            offsetof(StencilRecord, handlerName));
}

}  // namespace
}  // namespace quorvel

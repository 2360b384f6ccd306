// layout_test.cpp: the shared records keep the field order handler libraries rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "shared/host_request.h"
#include "shared/stencil_record.h"

namespace quorvel {
namespace {

// Handler libraries built elsewhere read the record at these offsets: the three 32-bit
// fields before a pointer leave four bytes of padding each (after 0, 88 and 128).
TEST(HostRequestLayout, EveryFieldAtItsOffset) {
  struct Field {
    const char* name;
    size_t offset;
    size_t expected;
  } fields[] = {
      {"size", offsetof(HostRequest, size), 0},
      {"serverContext", offsetof(HostRequest, serverContext), 8},
      {"kind", offsetof(HostRequest, kind), 16},
      {"state", offsetof(HostRequest, state), 20},
      {"handler", offsetof(HostRequest, handler), 24},
      {"module", offsetof(HostRequest, module), 32},
      {"extension", offsetof(HostRequest, extension), 40},
      {"dllCache", offsetof(HostRequest, dllCache), 48},
      {"cachedFile", offsetof(HostRequest, cachedFile), 56},
      {"cacheEntry", offsetof(HostRequest, cacheEntry), 64},
      {"fileCache", offsetof(HostRequest, fileCache), 72},
      {"mutex", offsetof(HostRequest, mutex), 80},
      {"startTicks", offsetof(HostRequest, startTicks), 88},
      {"ecb", offsetof(HostRequest, ecb), 96},
      {"processProc", offsetof(HostRequest, processProc), 104},
      {"asyncCompleteProc", offsetof(HostRequest, asyncCompleteProc), 112},
      {"pendingData", offsetof(HostRequest, pendingData), 120},
      {"pendingLength", offsetof(HostRequest, pendingLength), 128},
      {"userData", offsetof(HostRequest, userData), 136},
  };
  for (const Field& field : fields) EXPECT_EQ(field.offset, field.expected) << field.name;
  EXPECT_EQ(sizeof(HostRequest), 144u);
  EXPECT_EQ(kRequestBlockSize, 344u);
}

TEST(StencilRecordLayout, TagFieldsAtFixedOffsets) {
  EXPECT_EQ(offsetof(StencilRecord, dllPath) + sizeof(StencilRecord::dllPath),
            offsetof(StencilRecord, handlerName));
}

}  // namespace
}  // namespace quorvel

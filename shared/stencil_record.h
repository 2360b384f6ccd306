// stencil_record.h: the leading bytes of a parsed stencil that a handler library stores in
// the stencil cache; the host reads the handler tag from it and re-validates the file time.
#pragma once
#include <cstddef>

#include "platform/win32/types.h"

namespace quorvel {

struct StencilRecord {
  BYTE libraryOwned[0x1C];
  FILETIME fileTime;     // last-write time of the file when parsed; 0 = never re-validated
  FILETIME lastChecked;  // when the host last compared the file's time (the host writes it)
  BYTE libraryOwned2[0x38 - 0x2C];
  char dllPath[260];     // library path of the stencil's handler tag
  char handlerName[65];  // handler name of the tag
};

static_assert(offsetof(StencilRecord, fileTime) == 0x1C);
static_assert(offsetof(StencilRecord, lastChecked) == 0x24);
static_assert(offsetof(StencilRecord, dllPath) == 0x38);
static_assert(offsetof(StencilRecord, handlerName) == 0x13C);

}  // namespace quorvel

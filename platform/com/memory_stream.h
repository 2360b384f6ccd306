// memory_stream.h: SHCreateMemStream, an IStream over a growable block of memory that
// starts as a copy of the given bytes.
#pragma once
#include "platform/com/stream.h"

// A new stream (one reference, position 0) holding a copy of `pInit`'s `cbInit` bytes;
// NULL when out of memory.
IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit);

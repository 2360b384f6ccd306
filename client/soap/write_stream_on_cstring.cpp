// write_stream_on_cstring.cpp: CWriteStreamOnCString, the request body collected in a string.
#include "client/soap/write_stream_on_cstring.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace quorvel {

// Collects output in memory; a negative length means zero-terminated text, null data fails even
// for length 0, and running out of memory becomes a result code, so those exceptions don't reach
// the caller.
HRESULT CWriteStreamOnCString::AppendBytes(const char* data, int length, DWORD* written) {
  if (data == nullptr) return E_FAIL;
  const size_t count = length < 0 ? std::strlen(data) : static_cast<size_t>(length);
  try {
    text_.append(data, count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  }
  if (written != nullptr) *written = static_cast<DWORD>(count);
  return S_OK;
}

}  // namespace quorvel

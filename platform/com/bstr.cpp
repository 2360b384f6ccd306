// bstr.cpp: BSTR allocation. The block is [DWORD byte length][characters][NUL character].
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kPrefixBytes = sizeof(DWORD);

// A block for `bytes` bytes of text; returns the text start, NULL when out of memory.
BSTR AllocateBlock(UINT bytes) {
  // The prefix must hold the byte count, and the total must not wrap.
  if (bytes > std::numeric_limits<DWORD>::max() - kPrefixBytes - 2 * sizeof(OLECHAR)) return nullptr;
  const size_t textBytes = (size_t{bytes} + 1) & ~size_t{1};  // whole characters
  auto* block = static_cast<BYTE*>(std::calloc(1, kPrefixBytes + textBytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const DWORD prefix = bytes;
  std::memcpy(block, &prefix, sizeof prefix);
  return reinterpret_cast<BSTR>(block + kPrefixBytes);
}

BYTE* BlockOf(BSTR bstr) { return reinterpret_cast<BYTE*>(bstr) - kPrefixBytes; }

size_t CountChars(const OLECHAR* psz) {
  size_t n = 0;
  while (psz[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  const size_t length = CountChars(psz);
  if (length > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) return nullptr;
  BSTR bstr = AllocateBlock(static_cast<UINT>(ui * sizeof(OLECHAR)));
  if (bstr && strIn) std::memcpy(bstr, strIn, size_t{ui} * sizeof(OLECHAR));
  return bstr;
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  BSTR bstr = AllocateBlock(len);
  if (bstr && psz) std::memcpy(bstr, psz, len);
  return bstr;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR copy = SysAllocString(psz);
  if (psz && !copy) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  DWORD prefix = 0;
  std::memcpy(&prefix, BlockOf(bstr), sizeof prefix);
  return prefix;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

// bstr.h: BSTR, the length-prefixed UTF-16 string of interfaces: a 4-byte length in bytes
// just before the first character, the characters (which may include NULs), then a NUL.
// A NULL BSTR is the empty string. BStr owns one.
#pragma once
#include <string_view>
#include <utility>

#include "platform/win32/types.h"

// A copy of the NUL-terminated `psz`; NULL for a NULL `psz` or when memory runs out.
BSTR SysAllocString(const OLECHAR* psz);
// `ui` characters copied from `strIn`, or left zeroed when `strIn` is NULL.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// `len` bytes copied from `psz` (zeroed when NULL) plus a NUL character; the length prefix is `len`.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces *pbstr with a copy of `psz`; FALSE (and *pbstr unchanged) when memory runs out.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
// Characters, not counting the terminator; 0 for NULL.
UINT SysStringLen(BSTR pbstr);
// The length prefix: bytes, not counting the terminator; 0 for NULL.
UINT SysStringByteLen(BSTR bstr);

namespace quorvel::com {

// The owner of one BSTR, freed with SysFreeString.
class BStr {
 public:
  BStr() = default;
  explicit BStr(std::u16string_view text)
      : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  BStr(const BStr& other) : BStr(other.View()) {}
  BStr(BStr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  BStr& operator=(BStr other) noexcept {
    std::swap(bstr_, other.bstr_);
    return *this;
  }
  ~BStr() { SysFreeString(bstr_); }

  // Takes ownership of a BSTR allocated by the caller.
  static BStr Adopt(BSTR bstr) {
    BStr result;
    result.bstr_ = bstr;
    return result;
  }

  BSTR Get() const { return bstr_; }
  [[nodiscard]] BSTR Detach() { return std::exchange(bstr_, nullptr); }
  UINT Length() const { return SysStringLen(bstr_); }
  std::u16string_view View() const { return {bstr_ ? bstr_ : u"", Length()}; }

  // Frees what is held and returns the slot for an out-parameter.
  BSTR* Receive() {
    SysFreeString(std::exchange(bstr_, nullptr));
    return &bstr_;
  }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace quorvel::com

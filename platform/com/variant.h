// variant.h: VARIANT, the tagged value of interfaces, with VariantInit, VariantClear and
// VariantCopy for the types the system passes (empty, null, integers, reals, booleans,
// error codes, BSTR, IUnknown, and by-reference values, which own nothing). Variant owns one.
#pragma once
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/win32/types.h"

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using SCODE = LONG;

#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008u)
#define DISP_E_ARRAYISLOCKED static_cast<HRESULT>(0x8002000Du)

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_ERROR = 10,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    PVOID byref;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
static_assert(sizeof(VARIANT) == 16 && offsetof(VARIANT, llVal) == 8);

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)

// Sets the type to VT_EMPTY; what the variant held is not freed.
void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, a reference) and sets it to VT_EMPTY;
// DISP_E_BADVARTYPE (and nothing changed) for a type this layer does not know.
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears `pvargDest`, then makes it a copy of `pvargSrc` (a new BSTR, a new reference).
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

namespace quorvel::com {

// The owner of one VARIANT, cleared on destruction.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  // VT_UNKNOWN holding a new reference on `unknown` (which may be NULL).
  explicit Variant(IUnknown* unknown);
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(this); }
};

}  // namespace quorvel::com

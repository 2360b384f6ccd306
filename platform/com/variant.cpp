// variant.cpp: clearing and copying tagged values.
#include "platform/com/variant.h"

namespace {

// Clears and copies tagged values, where the tag alone decides what is owned: a BSTR, an IUnknown
// reference, or nothing. VariantClear and VariantCopy consult IsKnownType before they free or
// overwrite, so an unlisted tag is refused with both values intact.
bool IsKnownType(VARTYPE vt) {
  if (vt & VT_BYREF) return true;  // points at caller storage, owns nothing
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8:
    case VT_ERROR: case VT_BSTR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (!IsKnownType(pvarg->vt)) return DISP_E_BADVARTYPE;
  // Compares the whole tag: VT_BSTR | VT_BYREF passes the type check but matches neither branch,
  // so the caller's string is not freed.
  if (pvarg->vt == VT_BSTR) {
    SysFreeString(pvarg->bstrVal);
  } else if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal) {
    pvarg->punkVal->Release();
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  // Without this, the clear below would free the very value about to be copied.
  if (pvargDest == pvargSrc) return S_OK;
  if (!IsKnownType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  const HRESULT cleared = VariantClear(pvargDest);
  if (FAILED(cleared)) return cleared;
  VARIANT copy = *pvargSrc;
  if (copy.vt == VT_BSTR && copy.bstrVal) {
    // Copying by byte length keeps embedded zeros. If it fails, the destination has already been
    // cleared and stays VT_EMPTY.
    copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                         SysStringByteLen(pvargSrc->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if (copy.vt == VT_UNKNOWN && copy.punkVal) {
    copy.punkVal->AddRef();
  }
  *pvargDest = copy;
  return S_OK;
}

namespace quorvel::com {

Variant::Variant(IUnknown* unknown) {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = unknown;
  if (unknown) unknown->AddRef();
}

}  // namespace quorvel::com

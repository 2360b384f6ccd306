// read_stream_on_socket.cpp: reading the attached response body in place.
#include "client/soap/read_stream_on_socket.h"

#include <algorithm>
#include <cstring>

namespace quorvel {

void CReadStreamOnSocket::Detach() {
  bodyStart_ = nullptr;
  position_ = nullptr;
  bodyLength_ = 0;
}

HRESULT STDMETHODCALLTYPE CReadStreamOnSocket::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead != nullptr) *pcbRead = 0;
  const LONG remaining = bodyLength_ - static_cast<LONG>(position_ - bodyStart_);
  if (remaining <= 0 || cb == 0) return S_OK;
  if (pv == nullptr) return STG_E_INVALIDPOINTER;
  const ULONG count = std::min(static_cast<ULONG>(remaining), cb);
  std::memcpy(pv, position_, count);
  position_ += count;
  if (pcbRead != nullptr) *pcbRead = count;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CReadStreamOnSocket::Stat(STATSTG* pstatstg, DWORD) {
  if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
  *pstatstg = STATSTG{};
  pstatstg->type = STGTY_STREAM;
  pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(bodyLength_);
  pstatstg->grfMode = STGM_READ;
  return S_OK;
}

}  // namespace quorvel

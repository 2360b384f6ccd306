// read_stream_on_socket.h: CReadStreamOnSocket, the response stream of the SOAP transport:
// an IStream over the body of the HTTP client's last response, read in place.
#pragma once
#include "client/http/http_client.h"
#include "platform/com/stream.h"

namespace quorvel {

class CReadStreamOnSocket final : public IStream {
 public:
  CReadStreamOnSocket() = default;
  CReadStreamOnSocket(const CReadStreamOnSocket&) = delete;
  CReadStreamOnSocket& operator=(const CReadStreamOnSocket&) = delete;

  // Points the stream at `client`'s response body; true when the body is not empty.
  template <class TSocket>
  bool AttachToResponse(const CHttpClientT<TSocket>& client) {
    bodyStart_ = client.GetResponseBody();
    position_ = bodyStart_;
    bodyLength_ = static_cast<LONG>(client.GetResponseBodyLength());
    return bodyLength_ != 0;
  }
  // Forgets the response: the stream yields nothing until the next attach.
  void Detach();

  // Members of the transport, not counted: AddRef and Release answer 1 and never free.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // Copies what remains, up to cb bytes; the end shows as S_OK with 0 bytes, never S_FALSE.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // Into the HTTP client's response buffer: valid until its next exchange.
  const BYTE* bodyStart_ = nullptr;
  const BYTE* position_ = nullptr;
  LONG bodyLength_ = 0;
};

}  // namespace quorvel

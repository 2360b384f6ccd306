// read_stream_on_socket.h: CReadStreamOnSocket, the response stream of the SOAP transport:
// an IStream over the body of the HTTP client's last response, read in place.
#pragma once
#include "client/http/http_client.h"
#include "platform/com/read_only_stream.h"

namespace quorvel {

class CReadStreamOnSocket final : public com::CReadOnlyStream {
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
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // Copies what remains, up to cb bytes; the end shows as S_OK with 0 bytes, never S_FALSE.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  // The body's length, so that a reader can tell what the response is able to hold.
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

 private:
  // Into the HTTP client's response buffer: valid until its next exchange.
  const BYTE* bodyStart_ = nullptr;
  const BYTE* position_ = nullptr;
  LONG bodyLength_ = 0;
};

}  // namespace quorvel

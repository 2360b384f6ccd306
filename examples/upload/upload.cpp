// upload.cpp: Upload.dll: POST any body to /bin/Upload.dll?Handler=Default and the answer is
// its length and FNV-1a checksum ("length=5242880\nfnv1a=1c7f6e55\n"). The body is read in
// asynchronous passes: each pass starts one read and returns, so no pool thread waits on the
// network; the host runs the next pass when the read completes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "shared/web_request_handler_base.h"

namespace {

using quorvel::HostRequest;
using quorvel::IHttpServerContext;

class CUploadHandler final : public quorvel::CWebRequestHandlerBase {
 public:
  DWORD GetHandlerFlags(DWORD* flags) override {
    *flags = quorvel::HF_ASYNC;
    return 0;
  }

  DWORD ServeRequest(HostRequest* request, IServiceProvider*) override {
    IHttpServerContext* context = request->serverContext;
    if (request->asyncCompleteProc == nullptr) {
      // First pass: what the server read with the head is already here.
      request->asyncCompleteProc = &CUploadHandler::OnReadComplete;
      expected_ = context->GetContentLength();
      Add(context->GetPreloadedData(), context->GetPreloadedLength());
    } else {
      if (readError_ != 0) return quorvel::HTTP_FAIL;
      if (lastRead_ == 0) return Answer(context);  // the body ended before its length
      Add(buffer_.data(), lastRead_);
    }
    if (received_ >= expected_) return Answer(context);
    DWORD size = static_cast<DWORD>(buffer_.size());
    if (!context->ReadAsync(buffer_.data(), &size)) return quorvel::HTTP_FAIL;
    return quorvel::HTTP_SUCCESS_ASYNC_NOFLUSH;  // the completion brings the next pass
  }

 private:
  // Runs on the thread that completed the read; the next pass reads what it recorded.
  static void OnReadComplete(HostRequest* request, DWORD bytes, DWORD error) {
    auto* self = static_cast<CUploadHandler*>(request->handler);
    self->lastRead_ = bytes;
    self->readError_ = error;
  }

  void Add(const BYTE* data, DWORD length) {
    for (DWORD i = 0; i < length; ++i) checksum_ = (checksum_ ^ data[i]) * 16777619u;
    received_ += length;
  }

  DWORD Answer(IHttpServerContext* context) {
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(checksum_));
    const std::string body = "length=" + std::to_string(received_) + "\nfnv1a=" + checksum + "\n";
    const std::string headers =
        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!context->SendHeaders(headers.c_str(), "200 OK", TRUE)) return quorvel::HTTP_FAIL;
    DWORD length = static_cast<DWORD>(body.size());
    return context->Write(body.data(), &length) ? quorvel::HTTP_SUCCESS : quorvel::HTTP_FAIL;
  }

  std::array<BYTE, 64 * 1024> buffer_{};
  DWORD expected_ = 0;  // HSE_UNKNOWN_CONTENT_LENGTH for a chunked body: read to its end
  unsigned long long received_ = 0;
  DWORD lastRead_ = 0;
  DWORD readError_ = 0;
  uint32_t checksum_ = 2166136261u;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL InitializeHandlers(quorvel::IHttpServerContext*,
                                                               quorvel::IIsapiExtension*) {
  return TRUE;
}

__attribute__((visibility("default"))) BOOL GetHandlerByName(LPCSTR name, quorvel::IIsapiExtension*,
                                                             IUnknown** handler) {
  return quorvel::GetHandlerNamed<CUploadHandler>("Default", name, handler);
}

__attribute__((visibility("default"))) void UninitializeHandlers() {}

}  // extern "C"

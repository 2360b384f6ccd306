// fake_control_block.cpp: the recording control block of the context tests.
#include "isapi/testing/fake_control_block.h"

#include <algorithm>
#include <cstring>

namespace quorvel::testing {

// Stands in for a web server's side of an ISAPI request: it hands out a control block whose four
// callbacks record what they are given and answer from values the test sets. The block's string
// pointers refer to this object's own strings, and the connection id leads each static callback
// back to the object. Tests preload variables, body and results, run the code, then inspect the
// recorded calls.
FakeControlBlock::FakeControlBlock(const char* method, const char* query, const char* pathInfo,
                                   const char* translated)
    : method_(method), query_(query), pathInfo_(pathInfo), translated_(translated) {
  ecb_.cbSize = sizeof(ecb_);
  // Ties the block to this address, so a copied or moved object would still have its callbacks
  // reach the old one.
  ecb_.ConnID = this;
  ecb_.lpszMethod = method_.data();
  ecb_.lpszQueryString = query_.data();
  ecb_.lpszPathInfo = pathInfo_.data();
  ecb_.lpszPathTranslated = translated_.data();
  ecb_.lpszContentType = contentType_.data();
  ecb_.GetServerVariable = &FakeControlBlock::GetServerVariable;
  ecb_.WriteClient = &FakeControlBlock::WriteClient;
  ecb_.ReadClient = &FakeControlBlock::ReadClient;
  ecb_.ServerSupportFunction = &FakeControlBlock::ServerSupportFunction;
}

void FakeControlBlock::SetTranslated(const char* path) {
  translated_ = path;
  // Assigning the string may move its characters, so the block's pointer is set again.
  ecb_.lpszPathTranslated = translated_.data();
}

std::string FakeControlBlock::Written() const {
  std::string all;
  // Joins the writes in call order, including those that were answered with a failure.
  for (const auto& w : writes) all += w.bytes;
  return all;
}

size_t FakeControlBlock::CountOf(DWORD request) const {
  return static_cast<size_t>(std::count_if(supportCalls.begin(), supportCalls.end(),
                                           [&](const SupportCall& c) { return c.request == request; }));
}

const SupportCall* FakeControlBlock::Last(DWORD request) const {
  // Searches from the newest call backwards; the result points into the recorded list, so use it
  // before further calls are recorded.
  for (auto it = supportCalls.rbegin(); it != supportCalls.rend(); ++it) {
    if (it->request == request) return &*it;
  }
  return nullptr;
}

BOOL FakeControlBlock::GetServerVariable(HCONN connection, LPSTR name, LPVOID buffer, LPDWORD size) {
  FakeControlBlock* self = From(connection);
  // Recorded before the lookup, so reads of unknown variables are seen too.
  self->variableReads.push_back(name);
  auto found = self->variables.find(name);
  if (found == self->variables.end()) return FALSE;
  // The terminating NUL counts: a value of "abc" needs 4 bytes.
  const DWORD needed = static_cast<DWORD>(found->second.size() + 1);
  // A null buffer or a short one gets the needed size back, which lets a caller ask first and read
  // second. An unknown name leaves the size unchanged.
  if (*size < needed || buffer == nullptr) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, found->second.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL FakeControlBlock::WriteClient(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD flags) {
  FakeControlBlock* self = From(connection);
  // The bytes are copied, because the caller may reuse its buffer after the call.
  self->writes.push_back({std::string(static_cast<const char*>(buffer), *bytes), flags});
  return self->writeResult;
}

BOOL FakeControlBlock::ReadClient(HCONN connection, LPVOID buffer, LPDWORD size) {
  FakeControlBlock* self = From(connection);
  // Serves the body in pieces: with 10 bytes left and room for 4, it returns 4 and keeps 6. Once
  // the body is empty, reads succeed with 0 bytes.
  const DWORD n = std::min<DWORD>(*size, static_cast<DWORD>(self->body.size()));
  std::memcpy(buffer, self->body.data(), n);
  self->body.erase(0, n);
  *size = n;
  return TRUE;
}

BOOL FakeControlBlock::ServerSupportFunction(HCONN connection, DWORD request, LPVOID buffer, LPDWORD size,
                                             LPDWORD dataType) {
  FakeControlBlock* self = From(connection);
  SupportCall call;
  call.request = request;
  // The buffer and dataType pointers are kept as given and may dangle later; what a test needs
  // afterwards is copied out below.
  call.buffer = buffer;
  call.hasSize = size != nullptr;
  call.size = size ? *size : 0;
  call.dataType = dataType;
  switch (request) {
    case HSE_REQ_DONE_WITH_SESSION:
      // The buffer is read without a null check, so this request must come with a status word.
      call.word = *static_cast<DWORD*>(buffer);
      break;
    case HSE_REQ_ASYNC_READ_CLIENT:
      call.word = dataType ? *dataType : 0;
      break;
    case HSE_REQ_SEND_URL_REDIRECT_RESP:
    case HSE_APPEND_LOG_PARAMETER:
    case HSE_REQ_MAP_URL_TO_PATH_EX:
      // The size is taken as the text length, so a null size records an empty text.
      if (buffer) call.text.assign(static_cast<const char*>(buffer), size ? *size : 0);
      break;
    case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
      // The structure copy still points at the caller's strings, so header and status are also
      // copied as text, each stopping at its first NUL.
      call.headers = *static_cast<HSE_SEND_HEADER_EX_INFO*>(buffer);
      if (call.headers.pszHeader) call.headerText = call.headers.pszHeader;
      if (call.headers.pszStatus) call.statusText = call.headers.pszStatus;
      break;
    }
    case HSE_REQ_TRANSMIT_FILE:
      call.transmit = *static_cast<HSE_TF_INFO*>(buffer);
      break;
    default:
      break;
  }
  self->supportCalls.push_back(std::move(call));
  // One preset result answers every kind of request, and the call is recorded even when that
  // result is a failure.
  return self->supportResult;
}

}  // namespace quorvel::testing

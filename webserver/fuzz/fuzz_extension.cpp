// fuzz_extension.cpp: the extension behind the connection fuzzer's script paths. It reads the
// whole request body, asynchronously or, with "sync" in the query, synchronously, and answers
// with the number of bytes it got and the size of the server variables made from the request
// (with "var=NAME" in the query, that one too): by length, or with "chunked" in the query by
// the server's chunking; "close" asks the server to close the connection, "error" fails it.
// Everything it does finishes on the calling thread or in a completion, so runs are repeatable.
#include <cstring>
#include <memory>
#include <string>

#include "platform/isapi/httpext.h"
#include "platform/win32/last_error.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool Asks(const EXTENSION_CONTROL_BLOCK* ecb, const char* word) {
  return std::strstr(ecb->lpszQueryString, word) != nullptr;
}

// The length of a server variable, asked for as a careful extension does: size, then value.
size_t VariableLength(EXTENSION_CONTROL_BLOCK* ecb, std::string name) {
  DWORD size = 0;
  if (ecb->GetServerVariable(ecb->ConnID, name.data(), nullptr, &size) || size == 0) return 0;
  std::string value(size, '\0');
  if (!ecb->GetServerVariable(ecb->ConnID, name.data(), value.data(), &size)) return 0;
  return size;
}

size_t VariablesLength(EXTENSION_CONTROL_BLOCK* ecb) {
  size_t length = 0;
  for (const char* name : {"ALL_HTTP", "ALL_RAW", "HTTP_HOST", "HTTP_SOAPACTION", "CONTENT_LENGTH", "CONTENT_TYPE",
                           "QUERY_STRING", "PATH_INFO", "PATH_TRANSLATED", "SCRIPT_NAME", "URL"})
    length += VariableLength(ecb, name);
  const std::string query = ecb->lpszQueryString;
  if (const size_t var = query.find("var="); var != std::string::npos)
    length += VariableLength(ecb, query.substr(var + 4, query.find('&', var) - (var + 4)));
  return length;
}

// The answer: head, then the body in two writes so that chunked framing has two chunks.
void Answer(EXTENSION_CONTROL_BLOCK* ecb, unsigned long long received, DWORD error) {
  std::string body = "received " + std::to_string(received) + ", variables " + std::to_string(VariablesLength(ecb));
  if (error != 0) body += ", then error " + std::to_string(error);
  body += '\n';
  std::string headers = "Content-Type: text/plain\r\n";
  if (!Asks(ecb, "chunked")) headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  headers += "\r\n";
  HSE_SEND_HEADER_EX_INFO info{"200 OK", headers.c_str(), 6, static_cast<DWORD>(headers.size()),
                               Asks(ecb, "close") ? FALSE : TRUE};
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
  const size_t half = body.size() / 2;
  for (const std::string& piece : {body.substr(0, half), body.substr(half)}) {
    DWORD size = static_cast<DWORD>(piece.size());
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(piece.data()), &size, HSE_IO_SYNC);
  }
}

DWORD EndStatus(const EXTENSION_CONTROL_BLOCK* ecb) {
  return Asks(ecb, "error") ? HSE_STATUS_ERROR : HSE_STATUS_SUCCESS_AND_KEEP_CONN;
}

DWORD ReadSynchronously(EXTENSION_CONTROL_BLOCK* ecb) {
  unsigned long long received = ecb->cbAvailable;
  char buffer[1024];
  DWORD error = 0;
  for (;;) {
    DWORD size = sizeof buffer;
    if (!ecb->ReadClient(ecb->ConnID, buffer, &size)) {
      error = GetLastError();
      break;
    }
    if (size == 0) break;
    received += size;
  }
  Answer(ecb, received, error);
  return EndStatus(ecb);
}

struct AsyncRead {
  unsigned long long received = 0;
  char buffer[1024];
  DWORD size = 0;
};

void Finish(EXTENSION_CONTROL_BLOCK* ecb, std::unique_ptr<AsyncRead> state, DWORD error) {
  Answer(ecb, state->received, error);
  DWORD status = EndStatus(ecb) == HSE_STATUS_ERROR ? HSE_STATUS_ERROR : HSE_STATUS_SUCCESS;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr);
}

// Asks for the next piece of the body; the completion comes back to OnRead.
void ReadNext(EXTENSION_CONTROL_BLOCK* ecb, std::unique_ptr<AsyncRead> state) {
  state->size = sizeof state->buffer;
  DWORD flags = HSE_IO_ASYNC;
  AsyncRead* pending = state.release();
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ASYNC_READ_CLIENT, pending->buffer, &pending->size, &flags))
    Finish(ecb, std::unique_ptr<AsyncRead>(pending), GetLastError());
}

void OnRead(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error) {
  std::unique_ptr<AsyncRead> state(static_cast<AsyncRead*>(context));
  state->received += bytes;
  if (error != 0 || bytes == 0) return Finish(ecb, std::move(state), error);
  ReadNext(ecb, std::move(state));
}

DWORD ReadAsynchronously(EXTENSION_CONTROL_BLOCK* ecb) {
  auto state = std::make_unique<AsyncRead>();
  state->received = ecb->cbAvailable;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IO_COMPLETION, reinterpret_cast<LPVOID>(&OnRead), nullptr,
                             reinterpret_cast<LPDWORD>(state.get()));
  ReadNext(ecb, std::move(state));
  return HSE_STATUS_PENDING;
}

}  // namespace

EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  info->dwExtensionVersion = HSE_VERSION;
  std::strcpy(info->lpszExtensionDesc, "Quorvel fuzzing extension");
  return TRUE;
}

EXPORT BOOL TerminateExtension(DWORD) { return TRUE; }

EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return Asks(ecb, "sync") ? ReadSynchronously(ecb) : ReadAsynchronously(ecb);
}

// error_provider.cpp: the status table, CDefaultErrorProvider and the fixed server-error
// response.
#include "isapi/error_provider.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "isapi/resources/extension_strings.h"
#include "platform/win32/string_resource.h"
#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

// Turns a status and sub-code into an HTTP error response. The constant table gives the reason
// text and the page's string-resource id, and the page text comes from a module's string table.
// One sender works through a request's context, the other straight through the control block, and
// both replace a page that cannot be loaded with a short built-in text. Lookup is by exact pair,
// so pairs must stay unique, while the order of the rows does not matter.
constexpr HttpStatusRow kStatusRows[] = {
    {200, 0, "OK", 0},
    {201, 0, "Created", 0},
    {202, 0, "Accepted", 0},
    {203, 0, "Non-Authoritative Information", 0},
    {204, 0, "No Content", 0},
    {204, 34, "Already being debugged by another user", 0},
    {204, 35, "Not currently debugging a process", 0},
    {204, 36, "Requested DebugSessionID does not match current DebugSessionID", 0},
    {204, 37, "DebugSessionID corrupted or not provided", 0},
    {204, 38, "Could not CoCreate the debugger", 0},
    {204, 39, "Could not attach to process", 0},
    {205, 0, "Reset Content", 0},
    {206, 0, "Partial Content", 0},
    {300, 0, "Multiple Choices", 0},
    {301, 0, "Moved Permanently", 0},
    {302, 0, "Found", 0},
    {303, 0, "See Other", 0},
    {304, 0, "Not Modified", 0},
    {305, 0, "Use Proxy", 0},
    {306, 0, "(Unused)", 0},
    {307, 0, "Temporary Redirect", 0},
    {400, 0, "Bad Request", 24577},
    {401, 0, "Unauthorized", 24578},
    {402, 0, "Payment Required", 0},
    {403, 0, "Forbidden", 24579},
    {404, 0, "Not Found", 24580},
    {405, 0, "Method Not Allowed", 0},
    {406, 0, "Not Acceptable", 0},
    {407, 0, "Proxy Authentication Required", 0},
    {408, 0, "Request Timeout", 0},
    {409, 0, "Conflict", 0},
    {410, 0, "Gone", 0},
    {411, 0, "Length Required", 0},
    {412, 0, "Precondition Failed", 0},
    {413, 0, "Request Entity Too Long", 0},
    {414, 0, "Request-URI Too Long", 0},
    {415, 0, "Unsupported Media Type", 0},
    {416, 0, "Requested Range Not Satisfiable", 0},
    {417, 0, "Expectation Failed", 0},
    {500, 0, "Internal Server Error", 24581},
    {500, 1, "Internal Server Error", 24585},
    {500, 2, "Internal Server Error", 24586},
    {500, 3, "Internal Server Error", 24587},
    {500, 4, "Internal Server Error", 24588},
    {500, 6, "Internal Server Error", 24602},
    {500, 7, "Internal Server Error", 24589},
    {500, 8, "Internal Server Error", 24590},
    {500, 9, "Internal Server Error", 24591},
    {500, 10, "Internal Server Error", 24592},
    {500, 17, "Internal Server Error", 24593},
    {500, 18, "Internal Server Error", 24594},
    {500, 19, "Internal Server Error", 24595},
    {500, 20, "Internal Server Error", 24596},
    {500, 22, "Internal Server Error", 24598},
    {500, 23, "Internal Server Error", 24599},
    {500, 21, "Internal Server Error", 24597},
    {500, 24, "Internal Server Error", 24600},
    {500, 25, "Internal Server Error", 24601},
    {500, 26, "Internal Server Error", 24614},
    {501, 0, "Not Implemented", 24582},
    {502, 0, "Bad Gateway", 24583},
    {503, 0, "Service Unavailable", 24584},
    {504, 0, "Gateway Timeout", 0},
    {505, 0, "HTTP Version Not Supported", 0},
};
// Adding or removing a row stops the build until this count is changed; the unit test expects the
// same number.
static_assert(std::size(kStatusRows) == 64);

constexpr char kBuiltInServerErrorPage[] = "<html><body>A server error has occurred.</body></html>";
// sizeof counts the terminating NUL, which is not part of the page, hence the subtraction.
static_assert(sizeof(kBuiltInServerErrorPage) - 1 == 54);

// Pages are a few hundred characters; this leaves room for any of them.
constexpr int kPageBufferSize = 4096;

// "404 Not Found"; the status is written with three digits at most.
std::string StatusLine(DWORD status, LPCSTR reason) {
  // A 32-bit value needs at most ten digits and a NUL, so the number is not cut before the line
  // below does so.
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%u", static_cast<unsigned>(status));
  // 1234 becomes "123"; a number of three digits or fewer has already ended at or before this
  // position and stays as it is.
  digits[3] = '\0';
  std::string line(digits);
  // The space is added even for an empty reason, so an unknown pair such as 500/5 gives "500 "
  // with a trailing blank.
  line += ' ';
  line += reason;
  return line;
}

// The reason sent alone when building the full response failed: the row of the pair, else
// of (status, 0), else of (500, 0).
LPCSTR FallbackReason(DWORD status, DWORD subCode) {
  // For example 404/7 has no row of its own and takes "Not Found" from 404/0, while 999/3 matches
  // neither lookup and ends with "Internal Server Error".
  if (const HttpStatusRow* row = FindStatusRow(status, subCode)) return row->reason;
  if (const HttpStatusRow* row = FindStatusRow(status, 0)) return row->reason;
  // Dereferenced without a check, so the table must keep its (500, 0) row; SendServerErrorResponse
  // relies on the same row.
  return FindStatusRow(500, 0)->reason;
}

}  // namespace

std::span<const HttpStatusRow> HttpStatusTable() { return kStatusRows; }

// There is no fallback to sub-code 0 here: callers must handle null or try (status, 0) themselves.
// The row returned lies in the constant table and stays valid for the life of the program.
const HttpStatusRow* FindStatusRow(DWORD status, DWORD subCode) {
  for (const HttpStatusRow& row : kStatusRows) {
    if (row.status == status && row.subCode == subCode) return &row;
  }
  return nullptr;
}

bool LoadPageText(HINSTANCE module, UINT id, std::string* text) {
  std::string buffer(kPageBufferSize, '\0');
  const int length = LoadStringA(module, id, buffer.data(), kPageBufferSize);
  // Covers both a missing string and an empty one; `*text` is left untouched, so the caller's own
  // text survives a failure.
  if (length <= 0) return false;
  // The returned length leaves out the NUL, so this trims the zero padding that would otherwise go
  // out with the page.
  buffer.resize(static_cast<size_t>(length));
  *text = std::move(buffer);
  return true;
}

void CDefaultErrorProvider::SendErrorPage(IHttpServerContext* context, DWORD status, DWORD subCode) const {
  // Stands outside the try block so that the exception reaches the caller; the handler below would
  // otherwise write through the null context.
  if (context == nullptr) ThrowHResult(E_FAIL);
  try {
    const HttpStatusRow* row = FindStatusRow(status, subCode);
    const std::string line = StatusLine(status, row ? row->reason : "");
    // The result is ignored, so the page is written even when the headers are not sent.
    context->SendHeaders(nullptr, line.c_str(), FALSE);
    std::string body;
    const HINSTANCE module = module_ ? module_ : ExtensionResourceModule();
    // The order of the tests matters: the row is checked for null before its page is read, and
    // page 0 skips the load. For 405/0 the body is therefore "405 Method Not Allowed", the same as
    // the status line.
    if (row == nullptr || row->page == 0 || !LoadPageText(module, row->page, &body)) body = line;
    DWORD length = static_cast<DWORD>(body.size());
    context->Write(body.data(), &length);
  } catch (...) {
    // The reason is a constant from the table, so this path builds no string and still works when
    // memory ran out above.
    LPCSTR reason = FallbackReason(status, subCode);
    DWORD length = static_cast<DWORD>(std::strlen(reason));
    context->Write(reason, &length);
  }
}

DWORD SendServerErrorResponse(EXTENSION_CONTROL_BLOCK* ecb, HINSTANCE module) {
  if (ecb == nullptr) return HSE_STATUS_ERROR;
  try {
    const HttpStatusRow* row = FindStatusRow(500, 0);
    std::string body;
    // Unlike SendErrorPage, a null module is passed on as it is, without a lookup of the
    // extension's own.
    if (!LoadPageText(module, row->page, &body)) body = kBuiltInServerErrorPage;
    const std::string line = StatusLine(500, row->reason);
    HSE_SEND_HEADER_EX_INFO info{};
    info.pszStatus = line.c_str();
    // Counts exclude the NUL: 25 for "500 Internal Server Error".
    info.cchStatus = static_cast<DWORD>(line.size());
    info.pszHeader = nullptr;
    info.cchHeader = 0;
    info.fKeepConn = FALSE;
    // `info` points into `line`, which must therefore stay alive and unchanged until this call
    // returns.
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
    DWORD length = static_cast<DWORD>(body.size());
    ecb->WriteClient(ecb->ConnID, body.data(), &length, 0);
  } catch (...) {
    // Turns an exception into a status, so that none leaves through this function to its caller.
    return HSE_STATUS_ERROR;
  }
  return HSE_STATUS_SUCCESS;
}

}  // namespace quorvel

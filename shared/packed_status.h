// packed_status.h: the 32-bit status that handlers and the host pass around:
// HTTP status in the low 16 bits, a sub-code in the high 16 bits, 0 for "go on".
#pragma once
#include <cstdint>

#include "platform/win32/types.h"

namespace quorvel {

constexpr DWORD PackStatus(DWORD http, DWORD sub) { return (sub << 16) | (http & 0xFFFF); }
constexpr DWORD HttpPart(DWORD status) { return status & 0xFFFF; }
constexpr DWORD SubPart(DWORD status) { return status >> 16; }

// Sub-codes with a meaning to dispatch (all with HTTP status 200).
constexpr DWORD SUBERR_NO_PROCESS = 27;          // handled completely; no error page
constexpr DWORD SUBERR_ASYNC = 29;               // host writes the pending data; more passes follow
constexpr DWORD SUBERR_ASYNC_DONE = 30;          // host writes the pending data; last pass
constexpr DWORD SUBERR_ASYNC_NOFLUSH = 31;       // handler started its own I/O; more passes follow
constexpr DWORD SUBERR_ASYNC_NOFLUSH_DONE = 32;  // handler started its own I/O; last pass
constexpr DWORD SUBERR_NO_CACHE = 33;            // success, but keep the response out of the page cache

// Sub-codes the host produces for its own failures; the others come from handler libraries.
constexpr DWORD SUBERR_NONE = 0;
constexpr DWORD SUBERR_SRF_LOAD_FAILED = 1;
constexpr DWORD SUBERR_SRF_PROCESS_FAILED = 2;
constexpr DWORD SUBERR_SYSOBJ_FAILED = 3;
constexpr DWORD SUBERR_READFILE_FAILED = 4;
constexpr DWORD SUBERR_OPENFILE_FAILED = 6;
constexpr DWORD SUBERR_LOADLIB_FAILED = 7;
constexpr DWORD SUBERR_HANDLER_IFACE_FAILED = 8;
constexpr DWORD SUBERR_OUTOFMEM = 9;
constexpr DWORD SUBERR_UNEXPECTED = 10;
constexpr DWORD SUBERR_STENCIL_PARSE_FAIL = 17;
constexpr DWORD SUBERR_STENCIL_LOAD_FAIL = 18;
constexpr DWORD SUBERR_HANDLER_NOT_FOUND = 19;
constexpr DWORD SUBERR_BAD_HANDLER_TAG = 20;
constexpr DWORD SUBERR_NO_HANDLER_TAG = 21;
constexpr DWORD SUBERR_LONG_METHOD_NAME = 22;
constexpr DWORD SUBERR_LONG_HANDLER_NAME = 23;
constexpr DWORD SUBERR_IMPERSONATION_FAILED = 24;
constexpr DWORD SUBERR_ISAPI_STARTUP_FAILED = 25;
constexpr DWORD SUBERR_SOAPNOSOAPACTION = 26;

constexpr DWORD HTTP_SUCCESS = 0;
constexpr DWORD HTTP_SUCCESS_NO_PROCESS = PackStatus(200, SUBERR_NO_PROCESS);    // 0x001B00C8
constexpr DWORD HTTP_SUCCESS_ASYNC = PackStatus(200, SUBERR_ASYNC);              // 0x001D00C8
constexpr DWORD HTTP_SUCCESS_ASYNC_DONE = PackStatus(200, SUBERR_ASYNC_DONE);    // 0x001E00C8
constexpr DWORD HTTP_SUCCESS_ASYNC_NOFLUSH = PackStatus(200, SUBERR_ASYNC_NOFLUSH);            // 0x001F00C8
constexpr DWORD HTTP_SUCCESS_ASYNC_NOFLUSH_DONE = PackStatus(200, SUBERR_ASYNC_NOFLUSH_DONE);  // 0x002000C8
constexpr DWORD HTTP_SUCCESS_NO_CACHE = PackStatus(200, SUBERR_NO_CACHE);        // 0x002100C8
constexpr DWORD HTTP_FAIL = PackStatus(500, SUBERR_NONE);

// Sub-codes 29 to 32 with status 200 suspend the request until an I/O completion.
constexpr bool IsAsyncStatus(DWORD status) {
  return HttpPart(status) == 200 && SubPart(status) >= SUBERR_ASYNC &&
         SubPart(status) <= SUBERR_ASYNC_NOFLUSH_DONE;
}

// Sub-codes 30 and 32: the request finishes when the I/O completes.
constexpr bool IsAsyncDoneStatus(DWORD status) {
  return IsAsyncStatus(status) &&
         (SubPart(status) == SUBERR_ASYNC_DONE || SubPart(status) == SUBERR_ASYNC_NOFLUSH_DONE);
}

// Sub-codes 29 and 30: the host writes the record's pending data.
constexpr bool IsAsyncFlushStatus(DWORD status) {
  return IsAsyncStatus(status) &&
         (SubPart(status) == SUBERR_ASYNC || SubPart(status) == SUBERR_ASYNC_DONE);
}

}  // namespace quorvel

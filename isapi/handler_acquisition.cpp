// handler_acquisition.cpp: the re-validation of a cached stencil against its file and the
// kind of a forwarded script.
#include "isapi/handler_acquisition.h"

#include <cstring>

#include "isapi/handler_resolution.h"
#include "platform/win32/win32.h"

namespace quorvel {
namespace {

// A cached stencil is compared with its file at most once a second (100-ns units).
constexpr ULONGLONG kStencilCheckInterval = 10000000ull;

}  // namespace

bool StencilFileChanged(StencilRecord* record, LPCSTR path) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  if (platform::FileTimeToUInt64(record->lastChecked) + kStencilCheckInterval >= platform::FileTimeToUInt64(now)) {
    return false;
  }
  if (platform::FileTimeToUInt64(record->fileTime) == 0) return false;
  // Written without a lock: concurrent checks only ever store the current time.
  record->lastChecked = now;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return !GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
         CompareFileTime(&record->fileTime, &data.ftLastWriteTime) < 0;
}

ForwardedScript ForwardedScriptKind(LPCSTR path, WORD codePage) {
  LPCSTR dot = nullptr;
  for (LPCSTR p = path; *p;) {
    if (*p == '.') dot = p;
    LPCSTR next = CharNextExA(codePage, p, 0);
    if (next <= p) return ForwardedScript::kUnreadable;
    p = next;
  }
  if (dot == nullptr || std::strlen(dot) != 4) return ForwardedScript::kOther;
  if (HasScriptExtension(dot, ".srf")) return ForwardedScript::kStencil;
  if (HasScriptExtension(dot, ".dll")) return ForwardedScript::kLibrary;
  return ForwardedScript::kOther;
}

}  // namespace quorvel

// extension_startup.cpp: the start-up failure event and the version information.
#include "isapi/extension_startup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "isapi/resources/extension_strings.h"
#include "platform/win32/win32.h"

namespace quorvel {
namespace {

constexpr char kBuiltInFailureFormat[] = "A critical error has occurred initializing the ISAPI extension: %s";
static_assert(sizeof(kBuiltInFailureFormat) - 1 == 66);

// Major version 6, minor 0.
constexpr DWORD kExtensionVersion = 0x60000;

// Both the step texts and the format are short lines.
constexpr int kTextSize = 512;

std::string StartupFailureMessage(HINSTANCE module, DWORD id) {
  char text[kTextSize] = {};
  if (LoadStringA(module, id, text, kTextSize) <= 0) {
    std::snprintf(text, sizeof(text), "Unknown Error %d", static_cast<int>(id));
  }
  char format[kTextSize] = {};
  if (LoadStringA(module, IDS_STARTUP_FAILURE_FORMAT, format, kTextSize) <= 0) {
    std::strcpy(format, kBuiltInFailureFormat);
  }
  std::string message(std::strlen(format) + std::strlen(text) + 1, '\0');
  const int length = std::snprintf(message.data(), message.size(), format, text);
  message.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return message;
}

}  // namespace

void WriteStartupFailureEvent(HINSTANCE module, DWORD id) {
  try {
    const std::string message = StartupFailureMessage(module, id);
    WCHAR source[MAX_PATH] = {};
    GetModuleFileNameW(module, source, MAX_PATH);
    PathStripPathW(source);
    HANDLE log = RegisterEventSourceW(nullptr, source);
    if (log == nullptr) return;
    LPCSTR strings[1] = {message.c_str()};
    ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
  } catch (...) {
    // The failure is recorded in the extension already; only its log entry is lost.
  }
}

void FillVersionInfo(HSE_VERSION_INFO* info, LPCSTR description) {
  info->dwExtensionVersion = kExtensionVersion;
  // Cut to the field, whose last character is always the NUL.
  const size_t length = strnlen(description, HSE_MAX_EXT_DLL_NAME_LEN - 1);
  std::memset(info->lpszExtensionDesc, 0, HSE_MAX_EXT_DLL_NAME_LEN);
  std::memcpy(info->lpszExtensionDesc, description, length);
}

}  // namespace quorvel

// extension_startup.h: what start-up and shut-down of CIsapiExtension (extension_startup.inl)
// share with no template: the event written when start-up fails and the version information.
#pragma once
#include "platform/isapi/httpext.h"
#include "platform/win32/types.h"

namespace quorvel {

// Writes the one error event of a failed start-up step (`id` names the step's text in
// `module`'s string table) under the module's file name; swallows every failure.
void WriteStartupFailureEvent(HINSTANCE module, DWORD id);

// The version and description the web server gets from a successful start-up.
void FillVersionInfo(HSE_VERSION_INFO* info, LPCSTR description);

}  // namespace quorvel

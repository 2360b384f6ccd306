// quorvel_isapi.h: the eight exported entry points of QuorvelIsapi.so.
#pragma once
#include "platform/isapi/httpext.h"
#include "platform/com/guid.h"
#include "platform/win32/types.h"

// Declares the functions a host finds by name, hence C linkage and default visibility, which keeps
// them exported under a hidden-visibility build. An ISAPI host calls GetExtensionVersion first,
// HttpExtensionProc per request and TerminateExtension before unloading.
#define QUORVEL_EXPORT __attribute__((visibility("default")))

extern "C" {
QUORVEL_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info);
QUORVEL_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
QUORVEL_EXPORT BOOL TerminateExtension(DWORD flags);
QUORVEL_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
QUORVEL_EXPORT HRESULT DllRegisterServer();
QUORVEL_EXPORT HRESULT DllUnregisterServer();
QUORVEL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);
QUORVEL_EXPORT HRESULT DllCanUnloadNow();
}

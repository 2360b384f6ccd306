// quorvel_isapi.cpp: the library's static module and extension objects and its eight
// exported entry points.
#include "isapi/quorvel_isapi.h"

#include "isapi/isapi_extension.h"
#include "isapi/quorvel_module.h"

namespace {

// Forwards the host's C entry points to two static objects: the ISAPI calls go to the extension,
// the COM server calls to the module. GetExtensionVersion joins the two by giving the extension
// the module as its lock, while DllCanUnloadNow answers from the module's own count.
quorvel::CMyQuorvelModule gModule;
quorvel::CIsapiExtension<> gExtension;

}  // namespace

extern "C" {

QUORVEL_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  // Done before the extension's own start-up, which can then already rely on the lock.
  gExtension.SetModuleLock(&gModule);
  return gExtension.GetExtensionVersion(info);
}

QUORVEL_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) { return gExtension.HttpExtensionProc(ecb); }

QUORVEL_EXPORT BOOL TerminateExtension(DWORD flags) { return gExtension.TerminateExtension(flags); }

QUORVEL_EXPORT BOOL DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  // Only a process attach can be refused; every other reason returns TRUE.
  if (reason == DLL_PROCESS_ATTACH && gModule.InitFailed()) return FALSE;
  return TRUE;
}

QUORVEL_EXPORT HRESULT DllRegisterServer() { return gModule.RegisterServer(); }

QUORVEL_EXPORT HRESULT DllUnregisterServer() { return gModule.UnregisterServer(); }

QUORVEL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  return gModule.GetClassObject(clsid, riid, out);
}

QUORVEL_EXPORT HRESULT DllCanUnloadNow() { return gModule.CanUnloadNow(); }

}  // extern "C"

// quorvel_module.cpp: CMyQuorvelModule.
#include "isapi/quorvel_module.h"

#include <new>

#include "platform/win32/win32.h"

namespace quorvel {

CMyQuorvelModule::CMyQuorvelModule() {
  // A lock that fails to set up, by result or by running out of memory, makes the library
  // refuse to load (DllMain).
  try {
    initResult_ = lock_.Init();
  } catch (const std::bad_alloc&) {
    initResult_ = E_OUTOFMEMORY;
  }
}

CMyQuorvelModule::~CMyQuorvelModule() {
  if (lock_.IsReady()) lock_.Term();
}

HRESULT CMyQuorvelModule::GetClassObject(REFCLSID, REFIID, void** out) {
  if (out) *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CMyQuorvelModule::RunUnderSystemLocale(RegistrationHook hook) {
  const LCID saved = GetThreadLocale();
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  const HRESULT hr = hook ? hook() : S_OK;
  SetThreadLocale(saved);
  return hr;
}

HRESULT CMyQuorvelModule::RegisterServer() { return RunUnderSystemLocale(registerHook_); }

HRESULT CMyQuorvelModule::UnregisterServer() {
  const HRESULT hr = RunUnderSystemLocale(unregisterHook_);
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace quorvel

// quorvel_module.h: CMyQuorvelModule, the library's module object: its lock count, which
// says whether the library may be unloaded, and its class table, which is empty (the
// library serves no COM classes).
#pragma once
#include <atomic>

#include "isapi/base/critical_section.h"
#include "isapi/cache/global_object.h"
#include "platform/com/guid.h"
#include "platform/win32/types.h"

namespace quorvel {

class CMyQuorvelModule : public IModuleLock {
 public:
  using RegistrationHook = HRESULT (*)();

  CMyQuorvelModule();
  CMyQuorvelModule(const CMyQuorvelModule&) = delete;
  CMyQuorvelModule& operator=(const CMyQuorvelModule&) = delete;
  ~CMyQuorvelModule();

  // TRUE when the module's own locks could not be set up: the library refuses to load.
  bool InitFailed() const { return FAILED(initResult_); }

  LONG Lock() override { return ++lockCount_; }
  LONG Unlock() override { return --lockCount_; }
  LONG LockCount() const { return lockCount_; }

  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** out);
  // Run under the system default locale; with no hook installed they do nothing.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  HRESULT CanUnloadNow() const { return lockCount_ == 0 ? S_OK : S_FALSE; }

 private:
  static HRESULT RunUnderSystemLocale(RegistrationHook hook);

  std::atomic<LONG> lockCount_{0};
  CCriticalSection lock_;
  HRESULT initResult_ = S_OK;
  RegistrationHook registerHook_ = nullptr;
  RegistrationHook unregisterHook_ = nullptr;
};

}  // namespace quorvel

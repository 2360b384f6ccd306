// global_object.h: CGlobalObject, the wrapper that lets a fixed object of the extension be
// handed out through interfaces: its AddRef and Release count no references of their own
// but lock and unlock the module, which keeps the library loaded while the object is used.
#pragma once
#include "platform/win32/types.h"

namespace quorvel {

// The module's lock count, as the extension's module object keeps it.
class IModuleLock {
 public:
  virtual LONG Lock() = 0;
  virtual LONG Unlock() = 0;

 protected:
  ~IModuleLock() = default;
};

template <class Base>
class CGlobalObject final : public Base {
 public:
  explicit CGlobalObject(IModuleLock* module = nullptr) : module_(module) {}
  ~CGlobalObject() = default;

  // The module to lock; set before the object is handed out.
  void SetModule(IModuleLock* module) { module_ = module; }

  ULONG AddRef() override { return module_ ? static_cast<ULONG>(module_->Lock()) : 1; }
  ULONG Release() override { return module_ ? static_cast<ULONG>(module_->Unlock()) : 1; }

 private:
  IModuleLock* module_;
};

}  // namespace quorvel

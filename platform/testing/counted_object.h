// counted_object.h: a counted object for the runtime's tests; it records its live count so a
// test can see that every reference was given back.
#pragma once
#include <atomic>

#include "platform/com/com.h"

namespace quorvel::com::testing {

class CountedObject final : public ISequentialStream {
 public:
  explicit CountedObject(std::atomic<int>* live) : live_(live) { ++*live_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IidOf<IUnknown>() || riid == IidOf<ISequentialStream>()) {
      *ppv = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_ACCESSDENIED;
  }

 private:
  ~CountedObject() { --*live_; }

  std::atomic<ULONG> refs_{1};
  std::atomic<int>* live_;
};

}  // namespace quorvel::com::testing

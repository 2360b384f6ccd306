// class_factory.h: CClassFactory<T>, the class object of a class the layer serves itself
// (the SAX reader, the zone manager): a static of the serving module, so counting never
// ends it, and each CreateInstance makes a fresh T.
#pragma once
#include <new>

#include "platform/com/com_object.h"

namespace quorvel::com {

// T starts with one reference held by its creator, which CreateInstance gives back once
// the caller's interface has been taken (or refused).
template <class T>
class CClassFactory final : public ComInterfaces<IClassFactory> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T;
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppvObject);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace quorvel::com

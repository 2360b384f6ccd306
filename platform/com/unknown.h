// unknown.h: IUnknown, the base of every interface (QueryInterface, AddRef, Release in
// that slot order), and IClassFactory, through which CoCreateInstance makes objects.
#pragma once
#include "platform/com/guid.h"
#include "platform/win32/types.h"

// Interfaces are abstract classes whose virtual functions are the slots in order. The
// destructor is protected and not virtual so that it adds no slot and so that an interface
// pointer cannot be deleted: objects end through Release. A class that deletes itself
// in Release is declared `final` (or gives itself a virtual destructor).
class IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};
QUORVEL_INTERFACE_ID(IUnknown, "{00000000-0000-0000-C000-000000000046}");
using LPUNKNOWN = IUnknown*;

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
QUORVEL_INTERFACE_ID(IClassFactory, "{00000001-0000-0000-C000-000000000046}");
using LPCLASSFACTORY = IClassFactory*;


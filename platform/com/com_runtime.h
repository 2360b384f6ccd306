// com_runtime.h: apartments per thread (CoInitialize/CoInitializeEx/CoUninitialize), the
// in-process class registry (CoRegisterClassObject/CoRevokeClassObject) and object creation
// through it (CoGetClassObject, CoCreateInstance), and the task allocator.
//
// The registry is one per process and does not need an apartment: a module registers its
// class factories when it loads (see ClassObjectRegistration) and revokes them when it
// unloads. Creating an object does need an apartment on the calling thread.
#pragma once
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/win32/types.h"

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum REGCLS : DWORD {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
};

// Enters the calling thread into an apartment: S_OK the first time, S_FALSE when it is
// already in one of the same kind (each success needs its CoUninitialize), and
// RPC_E_CHANGED_MODE when it is in the other kind (that call needs no CoUninitialize).
// Unknown flag bits: E_INVALIDARG.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED).
HRESULT CoInitialize(LPVOID pvReserved);
// Undoes one successful CoInitialize(Ex); the thread leaves its apartment with the last one.
void CoUninitialize();

// Registers `pUnk` (an object answering IClassFactory) as the class object of `rclsid`;
// the registry holds one reference until CoRevokeClassObject(*lpdwRegister). A class id
// registered twice is served by its latest registration until that one is revoked.
// Only in-process contexts exist: a dwClsContext without CLSCTX_INPROC_SERVER gives E_INVALIDARG.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister);
// S_OK, or E_INVALIDARG for a cookie that is not registered.
HRESULT CoRevokeClassObject(DWORD dwRegister);

// The class object of `rclsid` as `riid`. CO_E_NOTINITIALIZED without an apartment,
// REGDB_E_CLASSNOTREG for an id that is not registered in an in-process context.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
// IClassFactory::CreateInstance of the registered class object; errors as CoGetClassObject,
// and E_POINTER for a NULL ppv. *ppv is NULL on every failure.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

// The task allocator (memory handed across interfaces, such as STATSTG names).
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

namespace quorvel::com {

// Registers a class object for the lifetime of this value (a static of the module that
// serves the class): CoRegisterClassObject in the constructor, CoRevokeClassObject in the
// destructor.
class ClassObjectRegistration {
 public:
  ClassObjectRegistration(REFCLSID clsid, IClassFactory* factory);
  ~ClassObjectRegistration();
  ClassObjectRegistration(const ClassObjectRegistration&) = delete;
  ClassObjectRegistration& operator=(const ClassObjectRegistration&) = delete;

  HRESULT Result() const { return result_; }

 private:
  DWORD cookie_ = 0;
  HRESULT result_;
};

}  // namespace quorvel::com

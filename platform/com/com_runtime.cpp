// com_runtime.cpp: per-thread apartments and the process-wide class registry.
#include "platform/com/com_runtime.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"

namespace {

// Keeps a count and a threading kind for each thread, and one mutex-guarded list of class objects
// for the process. CoCreateInstance asks CoGetClassObject for the factory, which checks the
// thread's count, then the context, then the list, and the factory makes the object. Registering
// and revoking skip the thread check, so they work outside an apartment. Flag bits outside this
// mask are refused.
constexpr DWORD kKnownCoInitFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

struct Apartment {
  ULONG initCount = 0;
  bool singleThreaded = false;
};

thread_local Apartment t_apartment;

struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* classObject;  // one counted reference held by the registry
};

class ClassRegistry {
 public:
  DWORD Add(REFCLSID clsid, IUnknown* classObject) {
    // Taken before the lock, so that the class object's own code does not run while the mutex is
    // held.
    classObject->AddRef();
    std::lock_guard lock(mutex_);
    // Counts up before use, so the first cookie is 1, distinct from the 0 that a failed
    // registration leaves in the caller's variable.
    const DWORD cookie = ++lastCookie_;
    entries_.push_back({cookie, clsid, classObject});
    return cookie;
  }

  // Removes the entry; the caller releases the returned reference outside the lock.
  IUnknown* Remove(DWORD cookie) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->cookie != cookie) continue;
      IUnknown* classObject = it->classObject;
      entries_.erase(it);
      return classObject;
    }
    return nullptr;
  }

  // The latest registration of `clsid`, with a new reference for the caller.
  quorvel::com::ComPtr<IUnknown> Find(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    // New entries go to the back, so walking backwards meets the latest registration first.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      // The reference is taken while the lock is held. After unlocking, another thread could
      // revoke the entry and give back the registry's reference, perhaps the last one.
      if (it->clsid == clsid) return quorvel::com::ComPtr<IUnknown>(it->classObject);
    }
    return {};
  }

 private:
  std::mutex mutex_;
  DWORD lastCookie_ = 0;
  std::vector<Registration> entries_;
};

// Never destroyed: modules may revoke their classes from static destructors in any order.
ClassRegistry& Registry() {
  static ClassRegistry* registry = new ClassRegistry;
  return *registry;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD dwCoInit) {
  if ((dwCoInit & ~kKnownCoInitFlags) != 0) return E_INVALIDARG;
  const bool singleThreaded = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
  Apartment& apartment = t_apartment;
  if (apartment.initCount == 0) {
    apartment.initCount = 1;
    apartment.singleThreaded = singleThreaded;
    return S_OK;
  }
  // Returns before counting, so a refused call leaves nothing to undo.
  if (apartment.singleThreaded != singleThreaded) return RPC_E_CHANGED_MODE;
  ++apartment.initCount;
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  // The check keeps an unmatched call from wrapping the unsigned count round to its maximum.
  if (t_apartment.initCount > 0) --t_apartment.initCount;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext,
                              DWORD /*flags*/, LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return E_INVALIDARG;
  *lpdwRegister = Registry().Add(rclsid, pUnk);
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* classObject = Registry().Remove(dwRegister);
  if (!classObject) return E_INVALIDARG;
  // Runs after Remove has unlocked: a final Release may execute a destructor that calls the
  // registry again, and the mutex is not recursive.
  classObject->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID /*pvReserved*/,
                         REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_apartment.initCount == 0) return CO_E_NOTINITIALIZED;
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  const auto classObject = Registry().Find(rclsid);
  if (!classObject) return REGDB_E_CLASSNOTREG;
  return classObject->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  quorvel::com::ComPtr<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr,
                                      quorvel::com::IidOf<IClassFactory>(), factory.ReceiveVoid());
  if (FAILED(hr)) return hr;
  const HRESULT created = factory->CreateInstance(pUnkOuter, riid, ppv);
  // Clears whatever a failing factory may have left in the caller's pointer.
  if (FAILED(created)) *ppv = nullptr;
  return created;
}

// malloc(0) may return null, which a caller would take for lack of memory, so an empty request
// asks for one byte.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

// A size of zero must not reach realloc, which may then free the block.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace quorvel::com {

// The call writes cookie_ while result_ is being initialised. This works because cookie_ is
// declared first: in the other order its default of 0 would overwrite the cookie.
ClassObjectRegistration::ClassObjectRegistration(REFCLSID clsid, IClassFactory* factory)
    : result_(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_)) {}

ClassObjectRegistration::~ClassObjectRegistration() {
  if (SUCCEEDED(result_)) CoRevokeClassObject(cookie_);
}

}  // namespace quorvel::com

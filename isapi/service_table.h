// service_table.h: CServiceTable, the services handler libraries register with the extension,
// each held with one reference on its object and one on its library in the DLL cache.
#pragma once
#include <cstddef>
#include <vector>

#include "isapi/base/critical_section.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/win32/types.h"
#include "shared/dll_cache.h"

namespace quorvel {

// One row of the service table: a service a handler library registered.
struct ServiceEntry {
  HINSTANCE module;  // one DLL-cache reference is held for it
  IUnknown* service;  // one reference held
  GUID serviceId;
  IID interfaceId;
};

class CServiceTable {
 public:
  CServiceTable() = default;
  CServiceTable(const CServiceTable&) = delete;
  CServiceTable& operator=(const CServiceTable&) = delete;

  // The lock is set up at start-up and torn down at shut-down, not with the object.
  HRESULT InitLock() { return lock_.Init(); }
  void TermLock() { lock_.Term(); }

  // S_OK, S_FALSE for a pair already registered, E_INVALIDARG, E_FAIL for a library the
  // cache does not hold, E_OUTOFMEMORY.
  HRESULT Register(REFGUID serviceId, REFIID interfaceId, IUnknown* service, HINSTANCE module,
                   IDllCache& libraries);
  // S_OK; S_FALSE when the pair is not registered or its library reference was gone.
  HRESULT Unregister(REFGUID serviceId, REFIID interfaceId, IDllCache& libraries);
  // The registered object's QueryInterface; E_NOINTERFACE when the pair is not registered.
  HRESULT Query(REFGUID serviceId, REFIID interfaceId, void** out);
  // Releases every row's object and library reference; the rows stay until destruction.
  void ReleaseAll(IDllCache& libraries);
  size_t Count() const;

 private:
  // The row of the pair, or end().
  std::vector<ServiceEntry>::iterator Find(REFGUID serviceId, REFIID interfaceId);

  mutable CCriticalSection lock_;
  std::vector<ServiceEntry> entries_;
};

}  // namespace quorvel

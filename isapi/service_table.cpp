// service_table.cpp: CServiceTable.
#include "isapi/service_table.h"

#include <algorithm>
#include <new>

namespace quorvel {

// Keeps a list of services keyed by the pair of service id and interface id, found by linear
// search. Register, Unregister, Query and ReleaseAll share the rows and hold the lock while they
// use them, and Find relies on its caller already holding it. Each row owns an object reference
// and a library reference, taken in Register and given back in Unregister or ReleaseAll.
std::vector<ServiceEntry>::iterator CServiceTable::Find(REFGUID serviceId, REFIID interfaceId) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const ServiceEntry& entry) {
    return entry.serviceId == serviceId && entry.interfaceId == interfaceId;
  });
}

HRESULT CServiceTable::Register(REFGUID serviceId, REFIID interfaceId, IUnknown* service, HINSTANCE module,
                                IDllCache& libraries) {
  if (service == nullptr) return E_INVALIDARG;
  // Taken before the lock: the DLL cache has a lock of its own.
  if (!libraries.AddModuleRef(module)) return E_FAIL;
  CLockHolder<CCriticalSection> hold(lock_);
  // The first registration of a pair wins; the library reference just taken is given back, and the
  // object has not been touched yet.
  if (Find(serviceId, interfaceId) != entries_.end()) {
    libraries.DropModuleRef(module);
    return S_FALSE;
  }
  try {
    // Doubling from one row, so a table that cannot grow is found here and not half-way.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.empty() ? 1 : entries_.size() * 2);
    // Capacity is already there, growing 1, 2, 4, 8, so this does not reallocate.
    entries_.push_back({module, service, serviceId, interfaceId});
  } catch (const std::bad_alloc&) {
    libraries.DropModuleRef(module);
    return E_OUTOFMEMORY;
  }
  // Taken only once the row exists, so the failure paths have no object reference to undo.
  service->AddRef();
  return S_OK;
}

HRESULT CServiceTable::Unregister(REFGUID serviceId, REFIID interfaceId, IDllCache& libraries) {
  CLockHolder<CCriticalSection> hold(lock_);
  const auto row = Find(serviceId, interfaceId);
  if (row == entries_.end()) return S_FALSE;
  // Copied because erase destroys the row, and its module is still needed afterwards.
  const ServiceEntry entry = *row;
  // The object goes before its library reference, since its code may live in that library.
  entry.service->Release();
  entries_.erase(row);
  return libraries.DropModuleRef(entry.module) ? S_OK : S_FALSE;
}

HRESULT CServiceTable::Query(REFGUID serviceId, REFIID interfaceId, void** out) {
  *out = nullptr;
  CLockHolder<CCriticalSection> hold(lock_);
  const auto row = Find(serviceId, interfaceId);
  if (row == entries_.end()) return E_NOINTERFACE;
  // Asked under the lock, so Unregister cannot release the object in the middle of the call.
  return row->service->QueryInterface(interfaceId, out);
}

void CServiceTable::ReleaseAll(IDllCache& libraries) {
  CLockHolder<CCriticalSection> hold(lock_);
  // The rows keep their pointers but no longer own references, so this must be the table's last
  // use before destruction.
  for (const ServiceEntry& entry : entries_) {
    entry.service->Release();
    libraries.DropModuleRef(entry.module);
  }
}

size_t CServiceTable::Count() const {
  CLockHolder<CCriticalSection> hold(lock_);
  return entries_.size();
}

}  // namespace quorvel

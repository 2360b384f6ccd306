// kernel_object.h: the handle table behind every HANDLE of the layer. Each kind of kernel
// object (event, mutex, timer, thread, port, file, token, ...) derives from KernelObject;
// CloseHandle drops the table's reference and the object dies with its last user, so a
// handle closed while another thread waits on it never leaves that thread on freed memory.
#pragma once
#include <atomic>
#include <memory>

#include "platform/win32/types.h"

namespace quorvel::platform {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Called (outside the table lock) when the last handle naming this object is closed.
  // Threads still holding a reference keep the object alive; kinds whose waiters must be
  // released at that moment (the completion port) override this.
  virtual void OnLastHandleClosed() {}

 private:
  friend class HandleTable;
  std::atomic<int> openHandles_{0};   // handles of the object in every shard of the table
};

// SetLastError(ERROR_INVALID_HANDLE).
void SetLastErrorInvalidHandle();

// Enters `object` in the table and returns its new handle (NULL when the table is full,
// with ERROR_NOT_ENOUGH_MEMORY as the last error). Handle values are never reused, so a
// stale handle is reported as invalid instead of reaching a newer object.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind `handle`, or null (last error ERROR_INVALID_HANDLE) when it is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// Removes `handle` from the table. Returns false (last error ERROR_INVALID_HANDLE) when it
// is not open. The object is released outside the table lock.
bool UnregisterHandle(HANDLE handle);

// The object behind `handle` when it is of kind T, else null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto typed = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!typed) SetLastErrorInvalidHandle();
  return typed;
}

}  // namespace quorvel::platform

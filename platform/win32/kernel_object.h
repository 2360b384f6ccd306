// kernel_object.h: the handle table behind every HANDLE of the layer. Each kind of kernel
// object (event, mutex, timer, thread, port, file, token, ...) derives from KernelObject;
// CloseHandle drops the table's reference and the object dies with its last user, so a
// handle closed while another thread waits on it never leaves that thread on freed memory.
#pragma once
#include <memory>

#include "platform/win32/types.h"

namespace quorvel::platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Enters `object` in the table and returns its new handle (NULL when the table is full,
// with ERROR_NOT_ENOUGH_MEMORY as the last error).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind `handle`, or null (last error ERROR_INVALID_HANDLE) when it is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind `handle` when it is of kind T, else null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto typed = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!typed) SetLastErrorInvalidHandle();
  return typed;
}

void SetLastErrorInvalidHandle();

}  // namespace quorvel::platform

// kernel_object.cpp: the process-wide handle table.
#include "platform/win32/kernel_object.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/win32/last_error.h"

namespace quorvel::platform {

class HandleTable {
 public:
  static HandleTable& Instance() {
    static HandleTable* table = new HandleTable;  // never destroyed: handles outlive statics
    return *table;
  }

  HANDLE Register(std::shared_ptr<KernelObject> object) {
    if (!object) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::unique_lock lock(mutex_);
    if (objects_.size() >= kMaxHandles) {
      lock.unlock();
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    const uintptr_t value = next_value_;
    next_value_ += kStep;
    ++object->open_handles_;
    objects_.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
  }

  std::shared_ptr<KernelObject> Lookup(HANDLE handle) const {
    {
      std::shared_lock lock(mutex_);
      const auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
      if (it != objects_.end()) return it->second;
    }
    SetLastErrorInvalidHandle();
    return nullptr;
  }

  bool Unregister(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      const auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
      if (it != objects_.end()) {
        object = std::move(it->second);
        objects_.erase(it);
        last = --object->open_handles_ == 0;
      }
    }
    if (!object) {
      SetLastErrorInvalidHandle();
      return false;
    }
    if (last) object->OnLastHandleClosed();
    return true;  // `object` (perhaps the last reference) is released here, unlocked
  }

 private:
  // Values are multiples of 4 from 0x1000 on, far from NULL, INVALID_HANDLE_VALUE and
  // the small negative pseudo-handles.
  static constexpr uintptr_t kFirstValue = 0x1000;
  static constexpr uintptr_t kStep = 4;
  static constexpr size_t kMaxHandles = size_t{1} << 24;

  mutable std::shared_mutex mutex_;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects_;
  uintptr_t next_value_ = kFirstValue;
};

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  return HandleTable::Instance().Register(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  return HandleTable::Instance().Lookup(handle);
}

bool UnregisterHandle(HANDLE handle) { return HandleTable::Instance().Unregister(handle); }

void SetLastErrorInvalidHandle() { SetLastError(ERROR_INVALID_HANDLE); }

}  // namespace quorvel::platform

// kernel_object.cpp: the process-wide handle table.
#include "platform/win32/kernel_object.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/win32/last_error.h"

namespace quorvel::platform {

// Handles are spread over shards by value, so that opening and closing handles (a file per
// request, say) rarely holds up the lookups of the handles every thread uses (its ports).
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
    if (count_.fetch_add(1) >= kMaxHandles) {
      count_.fetch_sub(1);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    const uintptr_t value = nextValue_.fetch_add(kStep);
    ++object->openHandles_;
    Shard& shard = ShardOf(value);
    std::unique_lock lock(shard.mutex);
    shard.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
  }

  std::shared_ptr<KernelObject> Lookup(HANDLE handle) const {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    {
      const Shard& shard = ShardOf(value);
      std::shared_lock lock(shard.mutex);
      const auto it = shard.objects.find(value);
      if (it != shard.objects.end()) return it->second;
    }
    SetLastErrorInvalidHandle();
    return nullptr;
  }

  bool Unregister(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    std::shared_ptr<KernelObject> object;
    {
      Shard& shard = ShardOf(value);
      std::unique_lock lock(shard.mutex);
      const auto it = shard.objects.find(value);
      if (it != shard.objects.end()) {
        object = std::move(it->second);
        shard.objects.erase(it);
      }
    }
    if (!object) {
      SetLastErrorInvalidHandle();
      return false;
    }
    count_.fetch_sub(1);
    if (--object->openHandles_ == 0) object->OnLastHandleClosed();
    return true;  // `object` (perhaps the last reference) is released here, unlocked
  }

 private:
  // Values are multiples of 4 from 0x1000 on, far from NULL, INVALID_HANDLE_VALUE and
  // the small negative pseudo-handles.
  static constexpr uintptr_t kFirstValue = 0x1000;
  static constexpr uintptr_t kStep = 4;
  static constexpr size_t kMaxHandles = size_t{1} << 24;
  static constexpr size_t kShards = 64;

  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  };

  Shard& ShardOf(uintptr_t value) { return shards_[(value / kStep) % kShards]; }
  const Shard& ShardOf(uintptr_t value) const { return shards_[(value / kStep) % kShards]; }

  std::array<Shard, kShards> shards_;
  std::atomic<size_t> count_{0};
  std::atomic<uintptr_t> nextValue_{kFirstValue};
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

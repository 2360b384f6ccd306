// tls.cpp: TLS slots. The process keeps, per index, whether it is allocated and a
// generation bumped by every TlsAlloc; each thread keeps (generation, value) pairs, so a
// value stored under an earlier allocation of the index reads as NULL without touching
// other threads' storage.
#include "platform/win32/tls.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/win32/last_error.h"

namespace {

constexpr DWORD kSlotCount = 1088;

struct SlotState {
  std::atomic<bool> allocated{false};
  std::atomic<uint64_t> generation{0};
};

std::array<SlotState, kSlotCount>& Slots() {
  static auto* slots = new std::array<SlotState, kSlotCount>;  // never destroyed
  return *slots;
}

std::mutex& AllocationMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

struct ThreadValue {
  uint64_t generation = 0;
  void* value = nullptr;
};

thread_local std::vector<ThreadValue> t_values;

// The generation of an allocated index, or none.
bool CurrentGeneration(DWORD index, uint64_t& generation) {
  if (index >= kSlotCount) return false;
  SlotState& slot = Slots()[index];
  if (!slot.allocated.load(std::memory_order_acquire)) return false;
  generation = slot.generation.load(std::memory_order_acquire);
  return true;
}

}  // namespace

DWORD TlsAlloc() {
  std::lock_guard lock(AllocationMutex());
  for (DWORD index = 0; index < kSlotCount; ++index) {
    SlotState& slot = Slots()[index];
    if (slot.allocated.load(std::memory_order_relaxed)) continue;
    slot.generation.fetch_add(1, std::memory_order_relaxed);
    slot.allocated.store(true, std::memory_order_release);
    return index;
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

LPVOID TlsGetValue(DWORD dwTlsIndex) {
  uint64_t generation;
  if (!CurrentGeneration(dwTlsIndex, generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (dwTlsIndex >= t_values.size()) return nullptr;
  const ThreadValue& entry = t_values[dwTlsIndex];
  return entry.generation == generation ? entry.value : nullptr;
}

BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  uint64_t generation;
  if (!CurrentGeneration(dwTlsIndex, generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwTlsIndex >= t_values.size()) t_values.resize(dwTlsIndex + 1);
  t_values[dwTlsIndex] = ThreadValue{generation, lpTlsValue};
  return TRUE;
}

BOOL TlsFree(DWORD dwTlsIndex) {
  std::lock_guard lock(AllocationMutex());
  if (dwTlsIndex >= kSlotCount || !Slots()[dwTlsIndex].allocated.load(std::memory_order_relaxed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Slots()[dwTlsIndex].allocated.store(false, std::memory_order_release);
  return TRUE;
}

// thread_helpers.h: helpers for the kernel-object tests: starting a lambda on a thread
// of the layer, and bounded polling.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/win32/thread.h"

namespace quorvel::platform::testing {

// Runs `body` on a thread started with _beginthreadex; returns its handle (close it).
inline HANDLE StartThread(std::function<unsigned()> body, unsigned* id = nullptr) {
  auto owned = std::make_unique<std::function<unsigned()>>(std::move(body));
  unsigned ignored = 0;
  const uintptr_t handle = _beginthreadex(
      nullptr, 0,
      [](void* raw) -> unsigned {
        std::unique_ptr<std::function<unsigned()>> run(static_cast<std::function<unsigned()>*>(raw));
        return (*run)();
      },
      owned.get(), 0, id != nullptr ? id : &ignored);
  if (handle != 0) owned.release();
  return reinterpret_cast<HANDLE>(handle);
}

// Polls `condition` until it holds or `limit` passes; returns its last value.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quorvel::platform::testing

// event.cpp: event objects.
#include "platform/win32/event.h"

#include "platform/win32/kernel_object.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

// Keeps an event as one flag, which a wait tests and, for an auto-reset event, clears as it
// passes. Set, reset and pulse share one path: the handle is looked up as an event, the dispatcher
// lock is taken, and the change runs under it. Raising the flag is followed at once by Dispatch(),
// still under the lock.
class EventObject final : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  bool IsSignalledFor(DWORD) const override { return signalled_; }

  bool AcquireFor(DWORD) override {
    if (!manualReset_) signalled_ = false;
    return false;
  }

  // Dispatcher lock held for the following.
  void Set() {
    signalled_ = true;
    Dispatch();
  }

  void Reset() { signalled_ = false; }

 private:
  const bool manualReset_;
  bool signalled_;
};

template <class Change>
BOOL ChangeEvent(HANDLE handle, Change change) {
  // The lookup keeps a reference to the object until the change is done.
  const auto event = LookupHandleAs<EventObject>(handle);
  if (!event) return FALSE;
  DispatcherGuard guard;
  change(*event);
  return TRUE;
}

}  // namespace
}  // namespace quorvel::platform

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR) {
  using namespace quorvel::platform;
  return RegisterHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL SetEvent(HANDLE hEvent) {
  return quorvel::platform::ChangeEvent(hEvent, [](auto& event) { event.Set(); });
}

BOOL ResetEvent(HANDLE hEvent) {
  return quorvel::platform::ChangeEvent(hEvent, [](auto& event) { event.Reset(); });
}

BOOL PulseEvent(HANDLE hEvent) {
  return quorvel::platform::ChangeEvent(hEvent, [](auto& event) {
    // Both steps run under one lock, and the dispatch inside Set() comes before the flag is
    // cleared.
    event.Set();
    event.Reset();
  });
}

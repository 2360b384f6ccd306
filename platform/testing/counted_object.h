// counted_object.h: a counted object for the runtime's tests; it records its live count so a
// test can see that every reference was given back.
#pragma once
#include <atomic>

#include "platform/com/com.h"
#include "platform/com/com_object.h"

namespace quorvel::com::testing {

class CountedObject final : public ComObject<CountedObject, ISequentialStream> {
 public:
  explicit CountedObject(std::atomic<int>* live) : live_(live) { ++*live_; }

  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_ACCESSDENIED;
  }

 private:
  friend ComObject;
  ~CountedObject() { --*live_; }

  std::atomic<int>* live_;
};

}  // namespace quorvel::com::testing

// com_ptr.h: ComPtr<T>, the owner of one counted reference to an interface.
#pragma once
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace quorvel::com {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes a new reference on `p`.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller already holds.
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Hands the reference to the caller.
  [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }

  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }

  // Releases what is held and returns the slot for an out-parameter (T** / void**).
  T** Receive() {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  // QueryInterface for another interface into `out`.
  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<U>(), out->ReceiveVoid());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace quorvel::com

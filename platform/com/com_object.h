// com_object.h: the IUnknown of COM-style objects written once. ComInterfaces gives
// QueryInterface over the interfaces an object implements; ComObject adds the count of a
// heap object that deletes itself on its last Release; UncountedComObject the AddRef and
// Release of an object on the stack or inside another, whose life its owner decides.
//
// The templates add no virtual function and no data before the interfaces, so every
// interface keeps its slots in order: QueryInterface, AddRef, Release, then its own.
#pragma once
#include <atomic>
#include <tuple>
#include <type_traits>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace quorvel::com {

// QueryInterface answers IUnknown with the first of `Interfaces`, and each interface's id
// (and the ids of the interfaces it extends) with that interface; every answer is AddRef'd.
template <class... Interfaces>
class ComInterfaces : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
  using Primary = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = Find(riid);
    if (*ppv == nullptr) return E_NOINTERFACE;
    static_cast<Primary*>(this)->AddRef();
    return S_OK;
  }

 protected:
  ComInterfaces() = default;
  ~ComInterfaces() = default;

 private:
  void* Find(REFIID riid) {
    if (riid == IidOf<IUnknown>()) return static_cast<Primary*>(this);
    void* found = nullptr;  // from the first interface whose chain holds `riid`
    ((found = Along<Interfaces>(static_cast<Interfaces*>(this), riid)) || ...);
    return found;
  }

  // `riid` is `Interface` or one of the interfaces it extends: the pointer as `Interface`.
  template <class Interface, class Extended = Interface>
  static void* Along(Interface* self, REFIID riid) {
    if (riid == IidOf<Extended>()) return self;
    using Next = typename ExtendedInterface<Extended>::type;
    if constexpr (std::is_void_v<Next>) {
      return nullptr;
    } else {
      return Along<Interface, Next>(self, riid);
    }
  }
};

// A heap object: it starts with the one reference its creator holds, and the Release that
// gives back the last reference deletes it as Derived (a Derived with derived classes of
// its own gives itself a virtual destructor). The count may move on any thread.
template <class Derived, class... Interfaces>
class ComObject : public ComInterfaces<Interfaces...> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// An object whose owner (a stack frame, an enclosing object) ends it: AddRef and Release
// answer 1 and never free.
template <class... Interfaces>
class UncountedComObject : public ComInterfaces<Interfaces...> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 protected:
  UncountedComObject() = default;
  ~UncountedComObject() = default;
};

}  // namespace quorvel::com

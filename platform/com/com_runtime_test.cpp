// com_runtime_test.cpp: apartments per thread and object creation through the registry.
#include "platform/com/com_runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/testing/counted_object.h"

namespace quorvel::com {
namespace {

using testing::CountedObject;

// Runs the apartment and registry functions on short-lived threads, since apartment state belongs
// to the thread and would otherwise carry over between tests. CountedFactory stands in for a
// served class: its public count shows which references the registry and the callers hold, and the
// shared objects counter shows how many created objects are alive. The registry belongs to the
// whole process, so each test revokes what it registers, by cookie or through
// ClassObjectRegistration, before its factory leaves the stack.
constexpr CLSID kTestClass = ParseGuid("{5B3C1E70-2D44-4C1A-9E0B-7A1F00C0FFEE}");
// Differs from kTestClass in the last digit only and is never registered.
constexpr CLSID kOtherClass = ParseGuid("{5B3C1E70-2D44-4C1A-9E0B-7A1F00C0FFEF}");

// Runs `body` on a fresh thread, so that it starts outside any apartment.
template <class Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

// Counts its references without ending on the last, so that a test sees every one given back.
class CountedFactory : public ComInterfaces<IClassFactory> {
 public:
  explicit CountedFactory(std::atomic<int>* objects) : objects_(objects) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new CountedObject(objects_);
    const HRESULT hr = object->QueryInterface(riid, ppv);
    // Gives back the creator's reference. After a successful query the caller's reference keeps
    // the object alive; after a refused one this call ends it, so nothing is leaked.
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  // Starts at 0, unlike a ComObject, because the factory lives on the stack and has no creator's
  // reference. The value is thus exactly what others hold.
  std::atomic<ULONG> refs{0};

 private:
  std::atomic<int>* objects_;
};

TEST(Apartment, SecondInitOfTheSameKindIsSFalse) {
  OnNewThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Two calls, for the S_OK and the S_FALSE above. The refused change of mode was not counted
    // and needs none.
    CoUninitialize();
    CoUninitialize();
    // Out of the apartment: the thread may now choose the other kind.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
  });
}

TEST(Apartment, ChangedModeDoesNotCountAsAnInit) {
  OnNewThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();  // the one successful init
    void* object = nullptr;
    // The class is not registered either, but the apartment is checked first. Had the refused init
    // been counted, the thread would still be inside and the answer would be REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IidOf<IUnknown>(),
                               &object),
              CO_E_NOTINITIALIZED);
  });
}

TEST(Apartment, EachThreadHasItsOwn) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  OnNewThread([] {
    // S_OK, although the thread that started this one is in an apartment of the other kind.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
  CoUninitialize();
}

TEST(Apartment, UnknownFlagsAreRefused) {
  OnNewThread([] { EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG); });
}

TEST(ClassRegistry, CreatesThroughARegisteredFactoryUntilRevoked) {
  OnNewThread([] {
    std::atomic<int> objects = 0;
    CountedFactory factory(&objects);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClass, &factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_EQ(factory.refs, 1u);  // the registry's reference
    {
      // The inner scope ends the stream, and with it the created object, before the counts are
      // checked.
      ComPtr<ISequentialStream> stream;
      ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(stream.Receive())),
                S_OK);
      EXPECT_EQ(objects, 1);
      // Starts at a value other than 0, so the check below proves that Read wrote to it.
      ULONG read = 9;
      EXPECT_EQ(stream->Read(nullptr, 0, &read), S_FALSE);
      EXPECT_EQ(read, 0u);
    }
    EXPECT_EQ(objects, 0);
    EXPECT_EQ(factory.refs, 1u);  // creation gave back its factory reference

    // Starts non-null, to show that a failed creation clears the caller's pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IidOf<IStream>(),
                               &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The object was made before its interface was refused, so 0 means that the factory ended it
    // again.
    EXPECT_EQ(objects, 0);

    // Any non-null outer is refused, so a plain CountedObject will do.
    ComPtr<IUnknown> outer = ComPtr<IUnknown>::Adopt(new CountedObject(&objects));
    EXPECT_EQ(CoCreateInstance(kTestClass, outer.Get(), CLSCTX_INPROC_SERVER, IidOf<IUnknown>(),
                               &object),
              CLASS_E_NOAGGREGATION);
    outer.Reset();

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // Revoking gave back the registry's one reference. The cookie is then unknown, so a second
    // revoke fails and takes nothing more from the count.
    EXPECT_EQ(factory.refs, 0u);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IidOf<IUnknown>(),
                               &object),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
  });
}

TEST(ClassRegistry, UnknownClassesAndContextsAreNotRegistered) {
  OnNewThread([] {
    std::atomic<int> objects = 0;
    CountedFactory factory(&objects);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // Declared after the factory and so destroyed before it, which revokes the class while the
    // factory still exists. This happens after CoUninitialize, which is fine because revoking
    // needs no apartment.
    ClassObjectRegistration registration(kTestClass, &factory);
    ASSERT_EQ(registration.Result(), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IidOf<IUnknown>(),
                               &object),
              REGDB_E_CLASSNOTREG);
    // The class is registered, but a context without the in-process bit is turned away before the
    // lookup.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IidOf<IUnknown>(),
                               &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IidOf<IUnknown>(),
                               nullptr),
              E_POINTER);
    ComPtr<IClassFactory> classObject;
    // CLSCTX_ALL includes the in-process bit, and one matching bit is enough.
    EXPECT_EQ(CoGetClassObject(kTestClass, CLSCTX_ALL, nullptr,
                               IID_PPV_ARGS(classObject.Receive())),
              S_OK);
    EXPECT_EQ(classObject.Get(), &factory);
    classObject.Reset();
    CoUninitialize();
  });
}

TEST(ClassRegistry, LatestRegistrationWinsUntilRevoked) {
  OnNewThread([] {
    std::atomic<int> objects = 0;
    CountedFactory first(&objects), second(&objects);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Both registrations stay in the list, older in front of newer. The search runs from the back,
    // so it finds second until newer is revoked and first after that.
    ClassObjectRegistration older(kTestClass, &first);
    ComPtr<IClassFactory> found;
    {
      ClassObjectRegistration newer(kTestClass, &second);
      ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr,
                                 IID_PPV_ARGS(found.Receive())),
                S_OK);
      EXPECT_EQ(found.Get(), &second);
      // Gives back the reference on second here, as found outlives the block.
      found.Reset();
    }
    ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr,
                               IID_PPV_ARGS(found.Receive())),
              S_OK);
    // The end of the block removed only the newer entry, and the older one serves the class again
    // without being registered anew.
    EXPECT_EQ(found.Get(), &first);
    found.Reset();
    CoUninitialize();
  });
}

}  // namespace
}  // namespace quorvel::com

// com_object_test.cpp: the IUnknown templates: the ids an object answers and the pointers it
// gives, the count and the delete on the last Release, the count under many threads, and
// the slot order a caller that knows only the layout relies on.
#include "platform/com/com_object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/com.h"

namespace probe {

// Tests the IUnknown templates with small interfaces whose functions return fixed numbers, so that
// a call landing in the wrong slot shows at once. Counted lists a two-step interface chain and a
// second interface, and reports its end through an atomic counter that outlives it; Uncounted
// lists its interfaces in another order and lives on the stack. ExpectAnswers runs a table of ids
// against either of them. Later tests trace the count on one thread and on many, and finally call
// through the raw function tables.
class IFirst : public IUnknown {
 public:
  virtual int STDMETHODCALLTYPE First() = 0;

 protected:
  // Protected and not virtual: nobody can delete through the interface, and the destructor takes
  // no slot in the function table.
  ~IFirst() = default;
};

class IFirstMore : public IFirst {
 public:
  virtual int STDMETHODCALLTYPE More() = 0;

 protected:
  ~IFirstMore() = default;
};

class ISecond : public IUnknown {
 public:
  virtual int STDMETHODCALLTYPE Second() = 0;

 protected:
  ~ISecond() = default;
};

// Has an id but stands in no object's list, so a query for it must walk every chain to its end and
// be refused.
class INotImplemented : public IUnknown {
 protected:
  ~INotImplemented() = default;
};

}  // namespace probe

// The four ids differ only in their last digit, so telling them apart takes a comparison of the
// whole id.
QUORVEL_INTERFACE_ID(probe::IFirst, "{5A0E6F10-2D4B-4C1E-9B6A-000000000001}");
QUORVEL_INTERFACE_ID(probe::IFirstMore, "{5A0E6F10-2D4B-4C1E-9B6A-000000000002}");
// The link that Along follows from IFirstMore to IFirst. Counted lists only IFirstMore, so without
// it a query for IFirst would end in E_NOINTERFACE.
QUORVEL_INTERFACE_EXTENDS(probe::IFirstMore, probe::IFirst);
QUORVEL_INTERFACE_ID(probe::ISecond, "{5A0E6F10-2D4B-4C1E-9B6A-000000000003}");
QUORVEL_INTERFACE_ID(probe::INotImplemented, "{5A0E6F10-2D4B-4C1E-9B6A-000000000004}");

namespace quorvel::com {
namespace {

using probe::IFirst;
using probe::IFirstMore;
using probe::INotImplemented;
using probe::ISecond;

// IFirstMore comes first and so is the interface that answers IUnknown. ISecond sits at another
// address within the object, which lets the tests notice a pointer that was not converted.
class Counted final : public ComObject<Counted, IFirstMore, ISecond> {
 public:
  explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}

  int STDMETHODCALLTYPE First() override { return 1; }
  int STDMETHODCALLTYPE More() override { return 2; }
  int STDMETHODCALLTYPE Second() override { return 3; }

 private:
  // Release deletes the object from inside ComObject, which needs access to the private
  // destructor. Keeping it private stops other code from deleting a Counted directly or placing
  // one on the stack.
  friend ComObject;
  ~Counted() { ++*destroyed_; }

  std::atomic<int>* destroyed_;
};

// ISecond is listed first here, so IUnknown must be answered with ISecond: the order of the list
// decides, not the order in which the interfaces are declared.
class Uncounted final : public UncountedComObject<ISecond, IFirst> {
 public:
  int STDMETHODCALLTYPE First() override { return 1; }
  int STDMETHODCALLTYPE Second() override { return 3; }
};

// Derived classes of a counted class end through their own destructor.
class CountedBase : public ComObject<CountedBase, ISecond> {
 public:
  int STDMETHODCALLTYPE Second() override { return 3; }

 protected:
  friend ComObject;
  // Release deletes through a CountedBase pointer, so the destructor must be virtual for
  // CountedLeaf's to run.
  virtual ~CountedBase() = default;
};

class CountedLeaf final : public CountedBase {
 public:
  explicit CountedLeaf(bool* destroyed) : destroyed_(destroyed) {}
  ~CountedLeaf() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// The templates add no virtual destructor and no subobject beside the interfaces.
static_assert(!std::has_virtual_destructor_v<ComObject<Counted, IFirstMore, ISecond>>);
static_assert(!std::has_virtual_destructor_v<UncountedComObject<ISecond, IFirst>>);
// One function table pointer for each of the two interfaces, and nothing else.
static_assert(sizeof(UncountedComObject<ISecond, IFirst>) == 2 * sizeof(void*));
// Two table pointers and the count, which is padded to fill the third pointer-sized place.
static_assert(sizeof(ComObject<Counted, IFirstMore, ISecond>) == 3 * sizeof(void*));

// The pointer an id gives, or no function for an id answered with E_NOINTERFACE.
template <class Object>
struct Answer {
  const char* name;
  IID iid;
  // A row that leaves this out expects a refusal with a null pointer.
  void* (*expected)(Object*) = nullptr;
};

template <class Object>
void ExpectAnswers(Object* object, const std::vector<Answer<Object>>& table) {
  for (const Answer<Object>& row : table) {
    SCOPED_TRACE(row.name);
    void* out = reinterpret_cast<void*>(0x1);  // a left-over value must be overwritten
    // The query enters through ISecond whatever id is asked for, so for Counted it starts from an
    // interface that is not the first and still has to give the same pointers.
    const HRESULT hr = static_cast<ISecond*>(object)->QueryInterface(row.iid, &out);
    void* const expected = row.expected ? row.expected(object) : nullptr;
    EXPECT_EQ(hr, expected ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(out, expected);
    // Balances the reference of a successful query. The cast goes by way of ISecond because the
    // object contains an IUnknown for each listed interface, and a direct conversion would be
    // ambiguous.
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(static_cast<ISecond*>(object))->Release();
  }
}

TEST(ComObject, AnswersEachListedIdTheIdsTheyExtendAndIUnknownWithTheFirst) {
  std::atomic<int> destroyed{0};
  auto* object = new Counted(&destroyed);
  ExpectAnswers<Counted>(object, {
      {"IUnknown", IidOf<IUnknown>(), [](Counted* o) -> void* { return static_cast<IFirstMore*>(o); }},
      {"IFirstMore", IidOf<IFirstMore>(), [](Counted* o) -> void* { return static_cast<IFirstMore*>(o); }},
      {"IFirst", IidOf<IFirst>(), [](Counted* o) -> void* { return static_cast<IFirst*>(o); }},
      {"ISecond", IidOf<ISecond>(), [](Counted* o) -> void* { return static_cast<ISecond*>(o); }},
      {"INotImplemented", IidOf<INotImplemented>()},
      {"IStream", IidOf<IStream>()},
      {"GUID_NULL", GUID_NULL},
  });
  // Reaches zero only if the table run left the count at the creator's one reference.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, UncountedAnswersItsIdsTheSameWay) {
  Uncounted object;
  ExpectAnswers<Uncounted>(&object, {
      {"IUnknown", IidOf<IUnknown>(), [](Uncounted* o) -> void* { return static_cast<ISecond*>(o); }},
      {"ISecond", IidOf<ISecond>(), [](Uncounted* o) -> void* { return static_cast<ISecond*>(o); }},
      {"IFirst", IidOf<IFirst>(), [](Uncounted* o) -> void* { return static_cast<IFirst*>(o); }},
      {"IFirstMore", IidOf<IFirstMore>()},
      {"INotImplemented", IidOf<INotImplemented>()},
  });
}

TEST(ComObject, ANullOutPointerIsRefused) {
  std::atomic<int> destroyed{0};
  auto* counted = new Counted(&destroyed);
  Uncounted uncounted;
  EXPECT_EQ(static_cast<IFirst*>(counted)->QueryInterface(IidOf<IFirst>(), nullptr), E_POINTER);
  EXPECT_EQ(static_cast<IFirst*>(&uncounted)->QueryInterface(IidOf<IFirst>(), nullptr), E_POINTER);
  EXPECT_EQ(counted->Release(), 0u);  // the refusal took no reference
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, CountsFromOneAndDeletesOnTheLastReleaseOnly) {
  std::atomic<int> destroyed{0};
  auto* object = new Counted(&destroyed);
  EXPECT_EQ(object->AddRef(), 2u);
  ISecond* second = nullptr;
  ASSERT_EQ(static_cast<IFirst*>(object)->QueryInterface(IID_PPV_ARGS(&second)), S_OK);
  // One from creation, one from AddRef and one from the query make three, so this call answers 4.
  // The four releases that follow go through different interfaces and bring it down to 0.
  EXPECT_EQ(second->AddRef(), 4u);  // one count behind every interface
  EXPECT_EQ(second->Release(), 3u);
  EXPECT_EQ(second->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, TheLastReleaseEndsTheMostDerivedClass) {
  bool destroyed = false;
  ISecond* object = new CountedLeaf(&destroyed);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(ComObject, UncountedNeverCountsNorFrees) {
  Uncounted object;
  EXPECT_EQ(static_cast<IFirst*>(&object)->AddRef(), 1u);
  EXPECT_EQ(static_cast<IFirst*>(&object)->Release(), 1u);
  EXPECT_EQ(static_cast<ISecond*>(&object)->Release(), 1u);
  EXPECT_EQ(object.Second(), 3);  // still alive: a freed stack object would fault under ASan
}

TEST(ComObject, TheCountHoldsUnderManyThreads) {
  std::atomic<int> destroyed{0};
  auto* object = new Counted(&destroyed);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([object, t] {
      for (int i = 0; i < kRounds; ++i) {
        IUnknown* held = nullptr;
        // Even threads take their reference with AddRef, odd ones with QueryInterface, so both
        // ways of counting up compete with Release. The creator's reference is kept until after
        // the joins, so the count cannot reach zero inside the loop.
        if (t % 2 == 0) {
          object->AddRef();
          held = static_cast<IFirst*>(object);
        } else {
          static_cast<ISecond*>(object)->QueryInterface(IidOf<IUnknown>(), reinterpret_cast<void**>(&held));
        }
        held->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(destroyed, 0);
  // The threads made 8 * 20000 = 160000 balanced pairs. An answer of 2 shows that none was lost,
  // as the count was back at 1 before this call.
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// The last references given back on many threads at once end the object exactly once.
TEST(ComObject, ReferencesGivenBackTogetherDeleteOnce) {
  constexpr int kThreads = 8;
  // Whether the releases really overlap depends on timing, so the race is repeated with a new
  // object each round.
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> destroyed{0};
    auto* object = new Counted(&destroyed);
    // Starts at 1 because creation already gave a reference: seven more make eight, one for each
    // thread.
    for (int t = 1; t < kThreads; ++t) object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([object] { static_cast<ISecond*>(object)->Release(); });
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(destroyed, 1) << "round " << round;
  }
}

// How a caller that knows only the slot order (another module, another compiler) sees an
// interface: QueryInterface, AddRef, Release, then the interface's own functions in order.
struct FirstMoreSlots {
  HRESULT(STDMETHODCALLTYPE* queryInterface)(void* self, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* addRef)(void* self);
  ULONG(STDMETHODCALLTYPE* release)(void* self);
  int(STDMETHODCALLTYPE* first)(void* self);
  int(STDMETHODCALLTYPE* more)(void* self);
};
// The same three leading slots as FirstMoreSlots, then ISecond's own function. The order of the
// fields is what is being tested, so they must not be rearranged.
struct SecondSlots {
  HRESULT(STDMETHODCALLTYPE* queryInterface)(void* self, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* addRef)(void* self);
  ULONG(STDMETHODCALLTYPE* release)(void* self);
  int(STDMETHODCALLTYPE* second)(void* self);
};

template <class Slots>
const Slots& SlotsOf(void* interfacePointer) {
  // An interface pointer points at an object whose first word is the address of its function
  // table. The first dereference reads that address, the second gives the table, seen as a struct
  // of function pointers.
  return **static_cast<Slots**>(interfacePointer);
}

TEST(ComObject, EveryInterfaceKeepsItsSlotOrder) {
  std::atomic<int> destroyed{0};
  auto* object = new Counted(&destroyed);
  void* more = static_cast<IFirstMore*>(object);
  const auto& moreSlots = SlotsOf<FirstMoreSlots>(more);
  // The pointer passed as self must be the one whose table is used, as the function finds its
  // object from it.
  EXPECT_EQ(moreSlots.first(more), 1);
  EXPECT_EQ(moreSlots.more(more), 2);
  EXPECT_EQ(moreSlots.addRef(more), 2u);

  void* second = nullptr;
  ASSERT_EQ(moreSlots.queryInterface(more, IidOf<ISecond>(), &second), S_OK);
  EXPECT_EQ(second, static_cast<ISecond*>(object));
  const auto& secondSlots = SlotsOf<SecondSlots>(second);
  // Called with the second pointer and its own table, yet it reaches the same Counted. The query
  // raised the shared count to 3, so the releases through both tables answer 2, 1 and 0.
  EXPECT_EQ(secondSlots.second(second), 3);
  EXPECT_EQ(secondSlots.release(second), 2u);
  EXPECT_EQ(moreSlots.release(more), 1u);
  EXPECT_EQ(secondSlots.release(second), 0u);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace quorvel::com

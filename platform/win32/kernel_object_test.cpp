// kernel_object_test.cpp: the handle table and CloseHandle.
#include "platform/win32/kernel_object.h"

#include <gtest/gtest.h>

#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

// Reports through pointers into the test's locals, so the results can still be read once the
// object is gone; those locals must outlive it.
class Probe final : public KernelObject {
 public:
  Probe(bool* destroyed, int* closes) : destroyed_(destroyed), closes_(closes) {}
  ~Probe() override { *destroyed_ = true; }
  void OnLastHandleClosed() override { ++*closes_; }

 private:
  bool* destroyed_;
  int* closes_;
};

TEST(HandleTable, ObjectOutlivesItsHandleWhileInUse) {
  bool destroyed = false;
  int closes = 0;
  HANDLE handle = RegisterHandle(std::make_shared<Probe>(&destroyed, &closes));
  ASSERT_NE(handle, nullptr);
  // The lookup copies the table's shared_ptr, so the object now has two owners.
  auto inUse = LookupHandleAs<Probe>(handle);
  ASSERT_NE(inUse, nullptr);

  EXPECT_TRUE(CloseHandle(handle));
  // The hook follows the count of open handles, not of references, so it has already run although
  // inUse keeps the object alive.
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(destroyed);  // a user still holds it
  inUse.reset();
  EXPECT_TRUE(destroyed);
}

TEST(HandleTable, ClosedHandleIsInvalidAndNotReused) {
  bool destroyed = false;
  int closes = 0;
  HANDLE first = RegisterHandle(std::make_shared<Probe>(&destroyed, &closes));
  ASSERT_TRUE(CloseHandle(first));
  EXPECT_TRUE(destroyed);

  // Cleared so that the error checked below can only come from the second close.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(LookupHandle(first), nullptr);

  bool secondDestroyed = false;
  HANDLE second = RegisterHandle(std::make_shared<Probe>(&secondDestroyed, &closes));
  // Values come from a counter that only advances, by 4 each time, so erasing the first entry does
  // not free its value.
  EXPECT_NE(second, first);
  EXPECT_TRUE(CloseHandle(second));
}

TEST(HandleTable, BadHandles) {
  // Issued values start at 0x1000 and step by 4; 0x12345 leaves remainder 1, so no open handle can
  // match it.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                     reinterpret_cast<HANDLE>(uintptr_t{0x12345})}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LookupHandle(bad), nullptr);
  }
  EXPECT_EQ(RegisterHandle(nullptr), nullptr);
}

TEST(HandleTable, LookupOfAnotherKindFails) {
  class Other final : public KernelObject {};
  bool destroyed = false;
  int closes = 0;
  HANDLE handle = RegisterHandle(std::make_shared<Probe>(&destroyed, &closes));
  SetLastError(0);
  // The handle is open, so the table lookup succeeds; it is the failed cast that sets the error.
  EXPECT_EQ(LookupHandleAs<Other>(handle), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
}  // namespace quorvel::platform

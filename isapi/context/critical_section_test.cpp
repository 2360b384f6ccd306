// critical_section_test.cpp
#include "isapi/context/critical_section.h"

#include <thread>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CriticalSection, IsReEntrantOnOneThreadAndExcludesOthers) {
  CCriticalSection lock;
  ASSERT_EQ(lock.Init(), S_OK);
  // A plain long on purpose: without mutual exclusion the two threads would lose increments and
  // the total would fall short of 40000.
  long counter = 0;
  constexpr int kRounds = 20000;
  auto add = [&] {
    for (int i = 0; i < kRounds; ++i) {
      CLockHolder<CCriticalSection> outer(lock);
      // With a lock that is not recursive this second entry would hang or fail.
      CLockHolder<CCriticalSection> inner(lock);  // the same thread enters again
      ++counter;
    }
  };
  std::thread other(add);
  add();
  other.join();
  EXPECT_EQ(counter, 2L * kRounds);
  lock.Term();
}

TEST(CriticalSection, InitAndTermMarkTheOwnersSpan) {
  CCriticalSection lock;
  EXPECT_FALSE(lock.IsReady());
  ASSERT_EQ(lock.Init(), S_OK);
  EXPECT_TRUE(lock.IsReady());
  lock.Term();
  EXPECT_FALSE(lock.IsReady());
  // Term only clears the ready flag; the mutex lives as long as the object.
  CLockHolder<CCriticalSection> late(lock);  // still a working lock after Term
}

}  // namespace
}  // namespace quorvel

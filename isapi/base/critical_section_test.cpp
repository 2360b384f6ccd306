// critical_section_test.cpp
#include "isapi/base/critical_section.h"

#include <thread>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Two threads add to a counter under the lock, entering it twice each time; the read and
// the write are apart, so a lock that lets both in loses additions.
long CountUnderLock(CCriticalSection& lock) {
  long counter = 0;
  constexpr int kRounds = 5000;
  auto add = [&] {
    for (int i = 0; i < kRounds; ++i) {
      CLockHolder<CCriticalSection> outer(lock);
      CLockHolder<CCriticalSection> inner(lock);
      const long seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
    }
  };
  std::thread other(add);
  add();
  other.join();
  return counter - 2L * kRounds;
}

// Owners lock before their Init and after their Term (late callers in shut-down), so the lock
// works in every span; only IsReady tells the spans apart.
TEST(CriticalSection, ReEntrantAndExclusiveInEverySpanOfTheOwner) {
  struct Case {
    const char* span;
    bool init;
    bool term;
    bool ready;
  } cases[] = {
      {"before Init", false, false, false}, {"after Init", true, false, true}, {"after Term", true, true, false}};
  for (const Case& c : cases) {
    CCriticalSection lock;
    if (c.init) {
      ASSERT_EQ(lock.Init(), S_OK) << c.span;
    }
    if (c.term) lock.Term();
    EXPECT_EQ(lock.IsReady(), c.ready) << c.span;
    EXPECT_EQ(CountUnderLock(lock), 0) << c.span << ": additions lost or doubled";
  }
}

}  // namespace
}  // namespace quorvel

// system_info_test.cpp: the processor count follows the affinity mask; the thread locale.
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/win32/thread_locale.h"

namespace {

TEST(SystemInfo, ProcessorsAreThoseTheProcessMayUse) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(CPU_COUNT(&set)));
  // Each counted processor below 64 has one bit: an affinity of {0, 2, 3} gives a count of 3 and
  // the mask 0xD.
  EXPECT_EQ(static_cast<DWORD>(__builtin_popcountll(info.dwActiveProcessorMask)),
            std::min<DWORD>(info.dwNumberOfProcessors, 64));
  EXPECT_GE(info.dwPageSize, 4096u);
  EXPECT_EQ(info.s.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
}

TEST(SystemInfo, ConfinedThreadSeesFewerProcessors) {
  // Affinity is per thread on Linux, and the count is read for the calling thread.
  std::thread confined([] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // Processor 0 may itself be outside the allowed set, so the lowest allowed one is searched
    // for.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    // Only this short-lived thread is narrowed; the thread running the tests keeps its affinity.
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 1u);
    EXPECT_EQ(info.dwActiveProcessorMask, DWORD_PTR{1} << first);
  });
  confined.join();
}

TEST(ThreadLocale, SavedSetAndRestoredPerThread) {
  const LCID saved = GetThreadLocale();
  EXPECT_EQ(saved, 0x0409u);
  ASSERT_TRUE(SetThreadLocale(0x0407));  // German
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  // The locale is thread-local, so a new thread starts at the process locale although this one now
  // holds 0x0407.
  std::thread other([] { EXPECT_EQ(GetThreadLocale(), 0x0409u); });
  other.join();
  // The default identifier is resolved before it is stored, so 0x0409 is read back and not 0x0800.
  ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
  EXPECT_FALSE(SetThreadLocale(0));
  // Later tests may share this thread, so it gets its first locale back.
  ASSERT_TRUE(SetThreadLocale(saved));
}

}  // namespace

// system_info.cpp: processors from the affinity mask, so a process confined to some
// processors (taskset, a container's cpuset) sizes its thread pools to them.
#include "platform/win32/system_info.h"

#include <sched.h>
#include <unistd.h>

#include <cstring>

namespace {

// Count and mask come from the same affinity set of the calling thread. The count covers the whole
// set, while the mask has bits for processors 0 to 63 only, so the count can be larger than the
// number of bits set.
void ReadAffinity(DWORD* count, DWORD_PTR* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    // Without an affinity set the online count stands in, and that many low bits are set: 4
    // processors give 0xF. A count of 64 or more is handled apart because shifting a 64-bit value
    // by 64 is undefined.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    *count = online > 0 ? static_cast<DWORD>(online) : 1;
    *mask = *count >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << *count) - 1;
    return;
  }
  *count = static_cast<DWORD>(CPU_COUNT(&set));
  *mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) *mask |= DWORD_PTR{1} << cpu;
  }
  if (*count == 0) *count = 1;
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  std::memset(lpSystemInfo, 0, sizeof *lpSystemInfo);
  const long page = sysconf(_SC_PAGESIZE);
  lpSystemInfo->s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  lpSystemInfo->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  lpSystemInfo->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  lpSystemInfo->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x00007FFFFFFEFFFFull);
  ReadAffinity(&lpSystemInfo->dwNumberOfProcessors, &lpSystemInfo->dwActiveProcessorMask);
  lpSystemInfo->dwProcessorType = PROCESSOR_AMD_X8664;
  // mmap works in whole pages, so the page size serves as the granularity too.
  lpSystemInfo->dwAllocationGranularity = lpSystemInfo->dwPageSize;
  lpSystemInfo->wProcessorLevel = 6;
}

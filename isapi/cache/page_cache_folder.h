// page_cache_folder.h: CPageCacheFolder, the folder of one page cache's body files inside the
// temporary folder: "quorvel-cache-<pid>-<process start time>-<random>", mode 700, holding a
// lock file that its process keeps locked for the folder's life. A killed server cannot remove
// its folder, so every new one first removes the folders whose process is gone.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel {

class CPageCacheFolder {
 public:
  static constexpr char kPrefix[] = "quorvel-cache-";
  static constexpr char kLockName[] = "lock";

  CPageCacheFolder() = default;
  ~CPageCacheFolder() { Remove(); }
  CPageCacheFolder(const CPageCacheFolder&) = delete;
  CPageCacheFolder& operator=(const CPageCacheFolder&) = delete;

  // The folder, with a trailing '/', made on first use in the current temporary folder. Empty
  // when it cannot be made, with `error` (an errno value) and `where` saying why.
  std::u16string Path(int* error, std::string* where);
  // The folder made already, or empty.
  std::u16string Existing();
  // Removes the folder and everything in it; a later Path makes a new one.
  void Remove();

  // Removes the folders in `base` of processes that are no longer running (pid gone, or
  // reused by a process that started at another time) and whose lock nobody holds.
  static size_t RemoveAbandoned(const std::filesystem::path& base);
  // The start time of process `pid` in clock ticks after boot, as /proc shows it.
  static std::optional<unsigned long long> ProcessStartTime(pid_t pid);
  // The temporary folder of GetTempPathW, in UTF-8.
  static std::optional<std::filesystem::path> TemporaryFolder();

 private:
  // Makes the folder and takes its lock; errno-style result, 0 on success.
  int Create(const std::filesystem::path& base);

  std::mutex mutex_;
  std::filesystem::path path_;
  std::u16string widePath_;
  int lock_ = -1;  // descriptor of the locked lock file, open as long as the folder exists
};

}  // namespace quorvel

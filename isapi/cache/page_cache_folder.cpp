// page_cache_folder.cpp: the page cache's own folder and the removal of abandoned ones.
#include "isapi/cache/page_cache_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/win32/win32.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Room for any temporary folder GetTempPathW may answer.
constexpr DWORD kTempPathSize = 4096;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool ParseNumber(std::string_view text, unsigned long long* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "quorvel-cache-<pid>-<start>-<suffix>": the owner's pid and start time.
bool ParseFolderName(std::string_view name, pid_t* pid, unsigned long long* start) {
  constexpr std::string_view prefix = CPageCacheFolder::kPrefix;
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  const size_t pidEnd = name.find('-');
  if (pidEnd == std::string_view::npos) return false;
  const size_t startEnd = name.find('-', pidEnd + 1);
  if (startEnd == std::string_view::npos || startEnd + 1 == name.size()) return false;
  unsigned long long pidValue = 0;
  if (!ParseNumber(name.substr(0, pidEnd), &pidValue) || pidValue == 0 || pidValue > 0x7FFFFFFF) return false;
  if (!ParseNumber(name.substr(pidEnd + 1, startEnd - pidEnd - 1), start)) return false;
  *pid = static_cast<pid_t>(pidValue);
  return true;
}

// True when the folder's lock is free: taken now, and held by `held` until the folder is gone.
// A folder without a lock file was left between its creation and its lock.
bool TakeAbandonedLock(const fs::path& folder, std::optional<Descriptor>* held) {
  const int fd = open((folder / CPageCacheFolder::kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  held->emplace(fd);
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool IsOwnFolder(const fs::path& folder) {
  struct stat status {};
  return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

}  // namespace

std::optional<unsigned long long> CPageCacheFolder::ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may hold spaces and parentheses: fields follow the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    unsigned long long start = 0;
    if (i == 22 && ParseNumber(field, &start)) return start;
  }
  return std::nullopt;
}

std::optional<fs::path> CPageCacheFolder::TemporaryFolder() {
  std::u16string wide(kTempPathSize, u'\0');
  const DWORD length = GetTempPathW(kTempPathSize, wide.data());
  if (length == 0 || length >= kTempPathSize) return std::nullopt;
  wide.resize(length);
  std::string folder;
  if (!platform::Utf16ToUtf8(wide, &folder)) return std::nullopt;
  return fs::path(folder);
}

size_t CPageCacheFolder::RemoveAbandoned(const fs::path& base) {
  // Without /proc no owner can be told apart from a gone one: nothing is removed.
  if (!ProcessStartTime(getpid())) return 0;
  std::error_code error;
  size_t removed = 0;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    pid_t pid = 0;
    unsigned long long start = 0;
    if (!ParseFolderName(entry.path().filename().string(), &pid, &start)) continue;
    if (ProcessStartTime(pid) == start || !IsOwnFolder(entry.path())) continue;
    // A server in another pid namespace looks gone from here but still holds its lock.
    std::optional<Descriptor> lock;
    if (!TakeAbandonedLock(entry.path(), &lock)) continue;
    std::error_code removal;
    fs::remove_all(entry.path(), removal);
    if (!removal) ++removed;
  }
  return removed;
}

std::u16string CPageCacheFolder::Path(int* error, std::string* where) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!widePath_.empty()) return widePath_;
  const std::optional<fs::path> base = TemporaryFolder();
  if (!base) {
    *error = ENAMETOOLONG;
    *where = "the temporary folder";
    return {};
  }
  *error = Create(*base);
  if (*error != 0) *where = base->string();
  return widePath_;
}

int CPageCacheFolder::Create(const fs::path& base) {
  const std::optional<unsigned long long> start = ProcessStartTime(getpid());
  std::string pattern = (base / kPrefix).string() + std::to_string(getpid()) + "-" +
                        std::to_string(start.value_or(0)) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return errno;  // mode 700
  const fs::path folder(pattern);
  Descriptor lock(open((folder / kLockName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (lock.get() < 0 || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int failure = errno;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failure;
  }
  std::u16string wide;
  if (!platform::Utf8ToUtf16(folder.string() + "/", &wide)) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return EILSEQ;
  }
  path_ = folder;
  widePath_ = std::move(wide);
  lock_ = lock.release();
  return 0;
}

std::u16string CPageCacheFolder::Existing() {
  std::lock_guard<std::mutex> hold(mutex_);
  return widePath_;
}

void CPageCacheFolder::Remove() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  close(lock_);  // only once the folder is gone, so no sweeper can take it half-removed
  lock_ = -1;
  path_.clear();
  widePath_.clear();
}

}  // namespace quorvel

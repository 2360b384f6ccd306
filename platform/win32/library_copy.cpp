// library_copy.cpp: the copy into a memory file (memfd_create, sendfile), sealed, checked
// before and after.
#include "platform/win32/library_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/win32/elf_image_check.h"
#include "platform/win32/last_error.h"

namespace quorvel::platform {
namespace {

constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
constexpr size_t kCopyChunk = size_t{1} << 30;
constexpr size_t kLongestCopyName = 200;  // memory file names end at 249 bytes

// The library's file, open for the copy only.
class SourceFile {
 public:
  explicit SourceFile(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~SourceFile() {
    if (fd_ >= 0) close(fd_);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

bool Fail(DWORD code, std::string why, DWORD* error, std::string* failure) {
  *error = code;
  *failure = std::move(why);
  return false;
}

bool FailWithSystemError(const char* what, DWORD* error, std::string* failure) {
  const int err = errno;
  return Fail(Win32ErrorFromErrno(err), std::string(what) + ": " + std::strerror(err), error, failure);
}

// `fd` is a complete shared object, else ERROR_BAD_EXE_FORMAT with the check's reason.
bool CheckImage(int fd, DWORD* error, std::string* failure) {
  if (IsCompleteElfSharedObject(fd, failure)) return true;
  *error = ERROR_BAD_EXE_FORMAT;
  return false;
}

// The file's last path component: the copy's name in /proc/PID/maps.
std::string CopyName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  name.resize(std::min(name.size(), kLongestCopyName));
  return name;
}

bool CopyAll(int from, int to) {
  for (;;) {
    const ssize_t n = sendfile(to, from, nullptr, kCopyChunk);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

LibraryCopy::~LibraryCopy() {
  if (fd_ >= 0) close(fd_);
}

LibraryCopy::LibraryCopy(LibraryCopy&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LibraryCopy& LibraryCopy::operator=(LibraryCopy&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool LibraryCopy::Make(const char* path, DWORD* error, std::string* failure) {
  const SourceFile source(path);
  if (source.fd() < 0) return Fail(ERROR_MOD_NOT_FOUND, std::string("cannot open: ") + std::strerror(errno), error, failure);
  // Checked first so that a file that is no library is never copied.
  if (!CheckImage(source.fd(), error, failure)) return false;

  LibraryCopy copy;
  copy.fd_ = memfd_create(CopyName(path).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy.fd_ < 0) return FailWithSystemError("cannot make the private copy", error, failure);
  if (!CopyAll(source.fd(), copy.fd_)) return FailWithSystemError("cannot copy", error, failure);
  if (fcntl(copy.fd_, F_ADD_SEALS, kSeals) != 0) return FailWithSystemError("cannot seal the private copy", error, failure);
  // The file may have changed while it was copied; what the loader maps is the copy.
  if (!CheckImage(copy.fd_, error, failure)) return false;
  *this = std::move(copy);
  return true;
}

std::string LibraryCopy::LoaderName() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace quorvel::platform

// file.cpp: file handles over POSIX descriptors, attributes from statx, temporary files.
#include "platform/win32/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/code_page.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"

namespace quorvel::platform {
namespace {

// Implements Win32-style file calls on POSIX descriptors. The wide entry points convert their path
// to UTF-8, and both forms then meet in shared helpers. CreateFileAt opens the file, hands the
// descriptor to a FileObject and registers that as a handle; later calls look the object up and
// hold a reference, so the descriptor stays open until they finish. Reads, writes and seeks share
// the descriptor's own file position. When the last reference goes, the descriptor is closed and a
// delete-on-close path is unlinked. Failures are reported through the last error.
class FileObject final : public KernelObject {
 public:
  FileObject(int fd, std::string deleteOnClose) : fd_(fd), deleteOnClose_(std::move(deleteOnClose)) {}
  ~FileObject() override {
    close(fd_);
    if (!deleteOnClose_.empty()) unlink(deleteOnClose_.c_str());
  }
  int fd() const { return fd_; }

 private:
  const int fd_;
  const std::string deleteOnClose_;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The error for a failed call on `path`: ENOENT is ERROR_PATH_NOT_FOUND when the folder
// part is missing too, as callers tell "no such file" from "no such folder".
DWORD ErrorForPath(int err, const std::string& path) {
  // The error number comes in as an argument because the stat call below may change errno.
  if (err != ENOENT) return Win32ErrorFromErrno(err);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  const size_t slash = path.find_last_of('/');
  // A bare name is relative to the current directory, so only the file can be missing.
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  // For "/a.txt" the slash is at 0 and cutting there would leave an empty name, so the root is
  // used. "/tmp/x/a.txt" tests "/tmp/x".
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Errors of a transfer on a valid handle: EBADF means the handle lacks that access.
DWORD ErrorForTransfer(int err) { return err == EBADF ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err); }

// Sets the last error itself, with different codes for a null name and for one that cannot be
// converted, so callers only return their own failure value.
bool WidePath(LPCWSTR wide, std::string* path) {
  if (!wide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!Utf16ToUtf8(wide, path)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

std::shared_ptr<FileObject> FileOf(HANDLE handle) { return LookupHandleAs<FileObject>(handle); }

int OpenFlagsFor(DWORD access, DWORD disposition) {
  // GENERIC_ALL counts as both reading and writing, and execute access counts as reading.
  const bool read = (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) != 0;
  const bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  if (read && write) return O_RDWR;
  if (write) return O_WRONLY;
  // An O_PATH descriptor needs no read permission on the file and still answers fstat. Reading
  // from it fails with EBADF, which ErrorForTransfer reports as access denied. Dispositions that
  // may create a file cannot use it, because O_PATH ignores O_CREAT.
  if (!read && disposition == OPEN_EXISTING) return O_PATH;  // attributes and size only
  return O_RDONLY;
}

// Opens with the disposition's rules; *existed tells CREATE_ALWAYS/OPEN_ALWAYS callers
// whether the file was there. Returns the descriptor or -1 with errno.
int OpenWithDisposition(const std::string& path, int flags, DWORD disposition, mode_t mode,
                        bool* existed) {
  *existed = false;
  // Keeps the descriptor from being inherited by programs this process starts with exec.
  flags |= O_CLOEXEC;
  switch (disposition) {
    // O_EXCL makes an existing file an error (EEXIST) instead of opening it.
    case CREATE_NEW: return open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    case OPEN_EXISTING: return open(path.c_str(), flags);
    case TRUNCATE_EXISTING: return open(path.c_str(), flags | O_TRUNC);
    default: break;
  }
  const int whenExisting = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
  // Creating and opening are separate steps because a single open with O_CREAT would not tell
  // whether the file was there. The bound ends the loop when the two keep contradicting each
  // other, as with a dangling symbolic link, which gives EEXIST and then ENOENT each time.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int created = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (created >= 0 || errno != EEXIST) return created;
    const int opened = open(path.c_str(), flags | whenExisting);
    if (opened >= 0) {
      *existed = true;
      return opened;
    }
    if (errno != ENOENT) return -1;  // removed in between: try to create again
  }
  return -1;
}

void AdviseAccessPattern(int fd, DWORD flags) {
  // Offset 0 with length 0 covers the whole file. The result is ignored because the advice affects
  // only speed.
  if (flags & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (flags & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
}

HANDLE CreateFileAt(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
                    HANDLE templateFile) {
  if (templateFile) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // The range test relies on the disposition codes being consecutive. Truncating also requires
  // write access.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(access & (GENERIC_WRITE | GENERIC_ALL)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int openFlags = OpenFlagsFor(access, disposition);
  // With O_DSYNC each write returns only after its data has been handed to the storage device.
  if (flags & FILE_FLAG_WRITE_THROUGH) openFlags |= O_DSYNC;
  // Temporary files may hold private responses: only the owner reads them.
  const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444
                      : (flags & FILE_ATTRIBUTE_TEMPORARY) ? 0600 : 0666;
  bool existed = false;
  const int fd = OpenWithDisposition(path, openFlags, disposition, mode, &existed);
  if (fd < 0) {
    SetLastError(ErrorForPath(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  // Linux lets a directory be opened for reading, so it has to be refused here. No object owns the
  // descriptor yet, hence the explicit close.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  AdviseAccessPattern(fd, flags);
  // An empty string tells the destructor to keep the file.
  std::string deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) ? path : std::string();
  HANDLE handle = RegisterHandle(std::make_shared<FileObject>(fd, std::move(deleteOnClose)));
  // The descriptor already belongs to the FileObject, so it must not be closed here as well.
  if (!handle) return INVALID_HANDLE_VALUE;
  // The last error is set on success too: CREATE_ALWAYS and OPEN_ALWAYS callers learn from it
  // whether the file was already there.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Moves the position of `file`; false with the last error set on failure.
bool Seek(const FileObject& file, LONGLONG distance, DWORD method, LONGLONG* position) {
  // The move is first turned into an absolute target, so one before the start of the file is
  // refused while the position is still unchanged. From position 100, a distance of -100 lands on
  // 0 and -150 fails with ERROR_NEGATIVE_SEEK.
  LONGLONG base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(file.fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat info {};
    // The -1 leads to the same check as a failed lseek, with errno still holding the cause.
    base = fstat(file.fd(), &info) == 0 ? info.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (base < 0) {
    SetLastError(ErrorForTransfer(errno));
    return false;
  }
  if (distance < 0 && base < -distance) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  const LONGLONG target = base + distance;
  if (lseek(file.fd(), target, SEEK_SET) < 0) {
    SetLastError(ErrorForTransfer(errno));
    return false;
  }
  *position = target;
  return true;
}

BOOL AttributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  struct statx info {};
  // Flags of 0 make this follow symbolic links, so the data describes the target.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return Fail(ErrorForPath(errno, path));
  }
  auto toFileTime = [](const statx_timestamp& t) {
    return FileTimeFromTimespec(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
  };
  DWORD attributes = 0;
  if (S_ISDIR(info.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means that no write bit is set for owner, group or others: 0444 qualifies, 0644 does
  // not.
  if ((info.stx_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // The normal attribute stands only when no other one applies.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  const ULONGLONG size = S_ISDIR(info.stx_mode) ? 0 : info.stx_size;
  data->dwFileAttributes = attributes;
  // Not every file system records a creation time. The returned mask tells whether it was filled
  // in, and the modification time stands in otherwise.
  data->ftCreationTime = toFileTime((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime);
  data->ftLastAccessTime = toFileTime(info.stx_atime);
  data->ftLastWriteTime = toFileTime(info.stx_mtime);
  // A size of 5368709120 bytes (0x140000000) is stored as high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

// unlink does not remove directories, and descriptors already open on the file keep working.
BOOL DeletePath(const std::string& path) {
  if (unlink(path.c_str()) != 0) return Fail(ErrorForPath(errno, path));
  return TRUE;
}

// A number to start the search for a free temporary name; differs per thread and call.
UINT RandomStart() {
  // Each thread seeds its own generator once, so no lock is needed.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<UINT>(generator());
}

std::u16string HexDigits(UINT value) {
  char text[16];
  // Pads to four digits but never cuts: 0x2A gives "002A" and 0x12345 gives "12345".
  std::snprintf(text, sizeof text, "%04X", value);
  // Hex digits are ASCII, so widening each char gives valid UTF-16.
  return std::u16string(text, text + std::strlen(text));
}

}  // namespace
}  // namespace quorvel::platform

using quorvel::platform::Fail;
using quorvel::platform::FileOf;

// The share mode and the security attributes have no effect on the open.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  std::string path;
  if (!quorvel::platform::WidePath(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  return quorvel::platform::CreateFileAt(path, dwDesiredAccess, dwCreationDisposition,
                                         dwFlagsAndAttributes, hTemplateFile);
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The narrow name is used byte for byte, with no conversion.
  return quorvel::platform::CreateFileAt(lpFileName, dwDesiredAccess, dwCreationDisposition,
                                         dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  // Set before any check, so the count is defined on every failure path.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  const auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead > 0)) return Fail(ERROR_INVALID_PARAMETER);
  auto* bytes = static_cast<BYTE*>(lpBuffer);
  DWORD total = 0;
  // Repeats short reads until the request is filled or the file ends. With 30 bytes left, a
  // request for 100 returns TRUE and 30, and the next one TRUE and 0. On a pipe this waits for the
  // full amount or for the writers to close.
  while (total < nNumberOfBytesToRead) {
    const ssize_t n = read(file->fd(), bytes + total, nNumberOfBytesToRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(quorvel::platform::ErrorForTransfer(errno));
    if (n == 0) break;  // end of file
    total += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  const auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite > 0)) return Fail(ERROR_INVALID_PARAMETER);
  const auto* bytes = static_cast<const BYTE*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToWrite) {
    const ssize_t n = write(file->fd(), bytes + total, nNumberOfBytesToWrite - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Reports what was written before the error, since those bytes are already in the file.
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
      return Fail(quorvel::platform::ErrorForTransfer(errno));
    }
    total += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
  const auto file = FileOf(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high part, the two halves form one 64-bit number, and the low half is made unsigned so
  // that its sign does not spread: high 1 and low -1 give 0x1FFFFFFFF. Without it the distance is
  // sign-extended, so -1 means one byte back.
  const LONGLONG distance =
      lpDistanceToMoveHigh
          ? static_cast<LONGLONG>(static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32 |
                                  static_cast<DWORD>(lDistanceToMove))
          : lDistanceToMove;
  // Without a high part the result must fit 32 bits: check before moving.
  LONGLONG position = 0;
  if (!lpDistanceToMoveHigh) {
    // Remembered because the seek happens before the result is known to fit, and the old position
    // is then put back.
    const LONGLONG old = lseek(file->fd(), 0, SEEK_CUR);
    if (!quorvel::platform::Seek(*file, distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
    // The limit is one below 0xFFFFFFFF, which is the value of INVALID_SET_FILE_POINTER.
    if (position > 0xFFFFFFFELL) {
      lseek(file->fd(), old, SEEK_SET);
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
  } else if (!quorvel::platform::Seek(*file, distance, dwMoveMethod, &position)) {
    return INVALID_SET_FILE_POINTER;
  } else {
    *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  }
  // A valid position such as 0x1FFFFFFFF has the failure value as its low half, so a caller has to
  // consult the last error to tell them apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  const auto file = FileOf(hFile);
  if (!file) return FALSE;
  LONGLONG position = 0;
  // The whole 64-bit position is passed back through the pointer, so the return value only has to
  // tell success from failure.
  if (!quorvel::platform::Seek(*file, liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  const auto file = FileOf(hFile);
  if (!file) return FALSE;
  // Waits until the file's data and metadata have been handed to the storage device.
  if (fsync(file->fd()) != 0) return Fail(quorvel::platform::ErrorForTransfer(errno));
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
  const auto file = FileOf(hFile);
  if (!file) return FILE_TYPE_UNKNOWN;
  struct stat info {};
  if (fstat(file->fd(), &info) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is also the answer for kinds not listed below, such as block devices, so a
  // cleared last error marks it as a result and not a failure.
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(info.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(info.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  const auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (!lpFileSize) return Fail(ERROR_INVALID_PARAMETER);
  struct stat info {};
  if (fstat(file->fd(), &info) != 0) return Fail(Win32ErrorFromErrno(errno));
  lpFileSize->QuadPart = info.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  // A file of exactly 4294967295 bytes returns the same value as a failure, and the cleared last
  // error sets it apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                          LPVOID lpFileInformation) {
  // Only the standard level is served, because the output is written as a
  // WIN32_FILE_ATTRIBUTE_DATA.
  if (!lpFileName || !lpFileInformation || fInfoLevelId != GetFileExInfoStandard) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return quorvel::platform::AttributesOf(lpFileName,
                                         static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation));
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                          LPVOID lpFileInformation) {
  std::string path;
  if (!quorvel::platform::WidePath(lpFileName, &path)) return FALSE;
  // The remaining arguments are checked by the narrow form, after the name has been converted.
  return GetFileAttributesExA(path.c_str(), fInfoLevelId, lpFileInformation);
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(lpFileName, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
  return data.dwFileAttributes;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  std::string path;
  if (!quorvel::platform::WidePath(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(path.c_str());
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  return quorvel::platform::DeletePath(lpFileName);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  std::string path;
  if (!quorvel::platform::WidePath(lpFileName, &path)) return FALSE;
  return quorvel::platform::DeletePath(path);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  // The FALSE from Fail becomes a length of 0, which means failure here.
  if (!lpBuffer && nBufferLength > 0) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string folder;
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset, empty or unconvertible TMPDIR falls back to the fixed folder.
  if (!tmpdir || !*tmpdir || !quorvel::platform::Utf8ToUtf16(tmpdir, &folder)) folder = u"/tmp/";
  if (folder.back() != u'/') folder.push_back(u'/');
  const auto length = static_cast<DWORD>(folder.size());
  // When the buffer is too small, the result is the size needed with the terminator; otherwise it
  // is the length without it. For "/tmp/" a buffer of 5 returns 6 and writes nothing, and a buffer
  // of 6 returns 5.
  if (nBufferLength <= length) return length + 1;
  folder.copy(lpBuffer, folder.size());
  lpBuffer[length] = 0;
  return length;
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                      LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string folder(lpPathName);
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  std::u16string prefix;
  // At most three UTF-16 units of the prefix are used, and a null prefix counts as empty.
  for (int i = 0; lpPrefixString && i < 3 && lpPrefixString[i] != 0; ++i) prefix.push_back(lpPrefixString[i]);
  // The cut may fall inside a surrogate pair. The high half left alone could not be converted to
  // UTF-8, so it is dropped.
  if (!prefix.empty() && prefix.back() >= 0xD800 && prefix.back() <= 0xDBFF) prefix.pop_back();

  // Folder "/tmp", prefix "abc" and value 0x2A give "/tmp/abc002A.tmp".
  const auto nameOf = [&](UINT value) { return folder + prefix + quorvel::platform::HexDigits(value) + u".tmp"; };
  const auto deliver = [&](const std::u16string& name, UINT value) -> UINT {
    // The name must be shorter than MAX_PATH to leave room for the terminator.
    if (name.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
    name.copy(lpTempFileName, name.size());
    lpTempFileName[name.size()] = 0;
    return value;
  };
  // A number chosen by the caller only forms the name: no file is created, and an existing one is
  // not noticed.
  if (uUnique != 0) return deliver(nameOf(uUnique), uUnique);

  UINT value = quorvel::platform::RandomStart();
  for (int attempt = 0; attempt < 65536; ++attempt, ++value) {
    // Zero is the failure result, so it cannot be a file's number. The unsigned value may reach it
    // by wrapping round.
    if (value == 0) continue;
    const std::u16string name = nameOf(value);
    // Checked before the open, so a name too long to deliver leaves no file behind.
    if (name.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::string path;
    if (!quorvel::platform::Utf16ToUtf8(name, &path)) return Fail(ERROR_INVALID_NAME);
    // O_EXCL claims the name in one step, so two processes cannot both get it. The empty file
    // stays on disk for the caller, readable and writable by its owner only.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return deliver(name, value);
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_DIRECTORY);
    return Fail(Win32ErrorFromErrno(errno));
  }
  // Reached only when none of the numbers tried was free.
  return Fail(ERROR_FILE_EXISTS);
}

// The descriptor still belongs to the handle's object: the caller must not close it, and may use
// it only while the handle stays open. A handle that is not a file gives -1.
int FileDescriptorOf(HANDLE file) {
  const auto object = FileOf(file);
  return object ? object->fd() : -1;
}

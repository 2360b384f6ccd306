// library_copy.h: LibraryCopy, a library file's bytes in a sealed memory file, which the
// loader maps instead of the file. The loader maps files: rewriting or truncating a mapped
// library in place kills the process at the next touch of a page that changed or went away.
// The copy cannot change (it is sealed against writing, growing and shrinking), so nothing
// done to the library's file reaches the pages of a loaded library.
#pragma once
#include <string>

#include "platform/win32/types.h"

namespace quorvel::platform {

class LibraryCopy {
 public:
  LibraryCopy() = default;
  ~LibraryCopy();
  LibraryCopy(LibraryCopy&& other) noexcept;
  LibraryCopy& operator=(LibraryCopy&& other) noexcept;
  LibraryCopy(const LibraryCopy&) = delete;
  LibraryCopy& operator=(const LibraryCopy&) = delete;

  // Copies the file at `path`, which must be a complete ELF shared object for this machine
  // (IsCompleteElfSharedObject) before and after the copy. False with the Win32 error and the
  // reason otherwise: ERROR_MOD_NOT_FOUND when it cannot be opened, ERROR_BAD_EXE_FORMAT when
  // it is not such an object. Never waits for a writer (a FIFO is refused, not opened for good).
  bool Make(const char* path, DWORD* error, std::string* failure);

  // The name the loader opens the copy by ("/proc/self/fd/N"); it stays the copy's while this
  // object lives, so a name in the loader's list of objects never comes to mean another file.
  std::string LoaderName() const;

 private:
  int fd_ = -1;
};

}  // namespace quorvel::platform

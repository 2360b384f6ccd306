// library_copies.h: LibraryCopies, the libraries the process loaded from private copies
// (LibraryCopy), found by the path they were loaded from. A path is loaded once; later loads
// of it take one more reference to the same library, as loading the same file twice would.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/library_copy.h"
#include "platform/win32/types.h"

namespace quorvel::platform {

class LibraryCopies {
 public:
  // The process's table: the loader's list of objects is the process's as well.
  static LibraryCopies& Process();

  // The library at the absolute `path`, with one more reference. NULL with the Win32 error
  // and the reason (which names `path`) when it cannot be loaded.
  HMODULE Load(const std::string& path, DWORD* error, std::string* failure);
  // Drops one reference to any module; the copy goes once the loader no longer has the
  // library. False when the loader refuses the handle.
  bool Free(HMODULE module);
  // The library loaded from `path`, without a reference; NULL when there is none.
  HMODULE Find(const std::string& path);
  // The path `module` was loaded from; false for a module not loaded from a copy.
  bool PathOf(HMODULE module, std::string* path);

 private:
  struct Library {
    std::string path;
    HMODULE module = nullptr;
    LibraryCopy copy;
  };

  HMODULE LoadCopy(const std::string& path, DWORD* error, std::string* failure);
  void Erase(const Library* library);
  Library* WithPath(const std::string& path);
  Library* WithModule(HMODULE module);

  // Held across the loader's calls, which run library constructors that may load libraries.
  std::recursive_mutex lock_;
  std::vector<Library> libraries_;
};

}  // namespace quorvel::platform

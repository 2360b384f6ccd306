// library_copies.cpp: dlopen of each copy by its /proc/self/fd name; a copy is kept as long
// as the loader lists the library, so that name cannot come to mean another file.
#include "platform/win32/library_copies.h"

#include <dlfcn.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>

namespace quorvel::platform {
namespace {

HMODULE ToModule(void* handle) { return reinterpret_cast<HMODULE>(handle); }

// The loader's reason, with the library named by its path rather than by its copy's name.
std::string LoaderFailure(const std::string& loaderName, const std::string& path) {
  const char* reason = dlerror();
  std::string text = reason ? reason : "unknown loader failure";
  for (size_t at = text.find(loaderName); at != std::string::npos; at = text.find(loaderName, at + path.size())) {
    text.replace(at, loaderName.size(), path);
  }
  return text;
}

// A library with unique symbols, for one, stays loaded after its last dlclose.
bool StillLoaded(const std::string& loaderName) {
  void* handle = dlopen(loaderName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

}  // namespace

LibraryCopies& LibraryCopies::Process() {
  static auto* copies = new LibraryCopies;  // never destroyed: libraries unload after statics
  return *copies;
}

HMODULE LibraryCopies::Load(const std::string& path, DWORD* error, std::string* failure) {
  try {
    const std::lock_guard hold(lock_);
    if (const Library* loaded = WithPath(path)) {
      // The loader finds the library by its copy's name and counts the reference.
      if (void* again = dlopen(loaded->copy.LoaderName().c_str(), RTLD_NOW | RTLD_NOLOAD)) return ToModule(again);
      Erase(loaded);  // unloaded by a dlclose that did not come through Free
    }
    return LoadCopy(path, error, failure);
  } catch (const std::bad_alloc&) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    *failure = "out of memory";
  }
  return nullptr;
}

HMODULE LibraryCopies::LoadCopy(const std::string& path, DWORD* error, std::string* failure) {
  Library library{path, nullptr, {}};
  if (!library.copy.Make(path.c_str(), error, failure)) {
    *failure = path + ": " + *failure;
    return nullptr;
  }
  libraries_.reserve(libraries_.size() + 1);  // room before the load: once loaded, nothing may fail
  const std::string loaderName = library.copy.LoaderName();
  void* handle = dlopen(loaderName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *error = ERROR_MOD_NOT_FOUND;
    *failure = LoaderFailure(loaderName, path);
    return nullptr;
  }
  library.module = ToModule(handle);
  libraries_.push_back(std::move(library));
  return ToModule(handle);
}

bool LibraryCopies::Free(HMODULE module) {
  const std::lock_guard hold(lock_);
  if (dlclose(module) != 0) return false;
  const Library* library = WithModule(module);
  if (library && !StillLoaded(library->copy.LoaderName())) Erase(library);
  return true;
}

HMODULE LibraryCopies::Find(const std::string& path) {
  const std::lock_guard hold(lock_);
  const Library* library = WithPath(path);
  return library ? library->module : nullptr;
}

bool LibraryCopies::PathOf(HMODULE module, std::string* path) {
  const std::lock_guard hold(lock_);
  const Library* library = WithModule(module);
  if (!library) return false;
  *path = library->path;
  return true;
}

void LibraryCopies::Erase(const Library* library) { libraries_.erase(libraries_.begin() + (library - libraries_.data())); }

LibraryCopies::Library* LibraryCopies::WithPath(const std::string& path) {
  const auto found = std::find_if(libraries_.begin(), libraries_.end(), [&](const Library& l) { return l.path == path; });
  return found == libraries_.end() ? nullptr : &*found;
}

LibraryCopies::Library* LibraryCopies::WithModule(HMODULE module) {
  const auto found =
      std::find_if(libraries_.begin(), libraries_.end(), [&](const Library& l) { return l.module == module; });
  return found == libraries_.end() ? nullptr : &*found;
}

}  // namespace quorvel::platform

// module.cpp: modules on dlopen/dlsym/dlclose, libraries loaded from private copies
// (LibraryCopies); file names from the copies' paths, the link map or /proc/self/exe.
#include "platform/win32/module.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/library_copies.h"

namespace {

using quorvel::platform::LibraryCopies;

thread_local std::string t_loadFailure;

HMODULE ToModule(void* handle) { return reinterpret_cast<HMODULE>(handle); }

HMODULE ProgramModule() {
  // The program is never unloaded; its handle stays valid without a reference.
  static HMODULE program = ToModule(dlopen(nullptr, RTLD_NOW));
  return program;
}

const void* ProgramBase() {
  static const void* base = [] {
    Dl_info info{};
    const auto* headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    return dladdr(headers, &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}

bool ProgramPath(std::string* path) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  path->assign(buffer, static_cast<size_t>(length));
  return true;
}

// Absolute paths as given, relative ones resolved: the path a library is known by.
bool AbsolutePath(const char* name, std::string* path) {
  if (name[0] == '/') {
    path->assign(name);
    return true;
  }
  char resolved[PATH_MAX];
  if (!realpath(name, resolved)) return false;
  path->assign(resolved);
  return true;
}

// The module's path as loaded, made absolute.
bool ModulePath(HMODULE module, std::string* path) {
  if (!module || module == ProgramModule()) return ProgramPath(path);
  if (LibraryCopies::Process().PathOf(module, path)) return true;
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) {
    return ProgramPath(path);
  }
  return AbsolutePath(map->l_name, path);
}

// A handle without a reference to a module that is already loaded as `name`.
HMODULE LoadedModule(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  dlclose(handle);  // still loaded by whoever loaded it
  return ToModule(handle);
}

template <class Char>
DWORD DeliverName(const std::basic_string<Char>& name, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (name.size() < size) {
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(name.size());
  }
  name.copy(buffer, size - 1);
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  // An empty name would give the program itself.
  if (!lpLibFileName || !*lpLibFileName) {
    t_loadFailure = "no library name";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path;
  if (!AbsolutePath(lpLibFileName, &path)) {
    t_loadFailure = std::string(lpLibFileName) + ": cannot open: " + std::strerror(errno);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  HMODULE module = LibraryCopies::Process().Load(path, &error, &t_loadFailure);
  if (!module) SetLastError(error);
  return module;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Values below 0x10000 name an ordinal, which shared objects do not have.
  if (!hModule || reinterpret_cast<UINT_PTR>(lpProcName) < 0x10000) {
    SetLastError(hModule ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(hModule, lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!LibraryCopies::Process().Free(hLibModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return ProgramModule();
  if (!*lpModuleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path;
  HMODULE module = AbsolutePath(lpModuleName, &path) ? LibraryCopies::Process().Find(path) : nullptr;
  if (!module) module = LoadedModule(lpModuleName);
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!ModulePath(hModule, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return DeliverName(path, lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  std::u16string wide;
  if (!ModulePath(hModule, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!quorvel::platform::Utf8ToUtf16(path, &wide)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return DeliverName(wide, lpFilename, nSize);
}

HMODULE ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The program is not listed under its path, so it is recognised by its base address.
  if (info.dli_fbase == ProgramBase()) return ProgramModule();
  HMODULE module = LoadedModule(info.dli_fname);
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

namespace quorvel::platform {

std::string LastLoadFailureText() { return t_loadFailure; }

}  // namespace quorvel::platform

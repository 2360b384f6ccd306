// module.h: loading shared objects as modules (LoadLibraryA, GetProcAddress, FreeLibrary),
// module handles and file names. An HMODULE is the loader's handle of the object; handles
// from GetModuleHandleA and ModuleOfAddress take no reference and need no FreeLibrary.
#pragma once
#include <string>

#include "platform/win32/types.h"

// The generic function pointer: casting it to the export's real type draws no
// -Wcast-function-type warning (the compiler's rule for void (*)()).
using FARPROC = void (*)();

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

// Loads the shared object at the path `lpLibFileName` (relative paths from the working
// folder) with every symbol bound now (a missing symbol fails the load instead of a later
// call). The name need not end in ".so". Each successful call needs one FreeLibrary; loading
// a path that is loaded already gives the same module with one more reference.
// The file must be a complete ELF shared object for this machine: a truncated file, another
// machine's object, a text file or a folder is refused with ERROR_BAD_EXE_FORMAT before the
// system loader sees it, as that loader maps segments past the end of a truncated file and
// the process dies touching them. The loader maps a private sealed copy of the file
// (LibraryCopy), not the file, so rewriting or truncating the file while it is loaded cannot
// reach the library; the copy costs one in-kernel copy of the file (about 0.6 ms per MB,
// bench/platform/module_load_bench) and the file's size in memory per load. The system loader knows the library by its copy's name, /proc/self/fd/N
// (dladdr, $ORIGIN in run paths); GetModuleFileNameA gives the path it was loaded from.
// NULL with ERROR_MOD_NOT_FOUND when the file cannot be opened or the loader fails.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// The exported symbol, or NULL with ERROR_PROC_NOT_FOUND (also for ordinals).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// NULL: the program itself. Otherwise a module already loaded under that name or path,
// else NULL with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);

// The full path of the module's file (NULL: the program). Returns its length; a short
// buffer gets the path cut to nSize - 1 characters and terminated, the result is nSize and
// the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The module that contains `address` (code or data), or NULL with ERROR_MOD_NOT_FOUND.
// A module finds its own handle with the address of one of its functions or statics.
HMODULE ModuleOfAddress(const void* address);

namespace quorvel::platform {

// The loader's explanation of the calling thread's last failed LoadLibraryA.
std::string LastLoadFailureText();

}  // namespace quorvel::platform

// types.h: the fixed-size scalar types, handles, calling-convention macros and result codes
// that every module of the platform layer and its users share.
#pragma once
#include <cstddef>
#include <cstdint>

// Calling conventions do not exist on this platform.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINBASEAPI

using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;  // 32-bit, unlike C long
using INT = int32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using PULONG_PTR = ULONG_PTR*;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using SSIZE_T = ptrdiff_t;
using LRESULT = LONG_PTR;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LCID = DWORD;
using LANGID = WORD;
using ATOM = WORD;

using CHAR = char;
using WCHAR = char16_t;  // UTF-16 code unit; wchar_t is 32-bit here
using OLECHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPOLESTR = char16_t*;
using LPCOLESTR = const char16_t*;
using BSTR = char16_t*;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPBOOL = BOOL*;
using PULONG = ULONG*;
using PSIZE_T = SIZE_T*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
using HMODULE = struct HINSTANCE__*;
using HINSTANCE = HMODULE;

#ifndef TRUE
// Guarded because other headers may define these names too. A BOOL is a 32-bit integer, so test it
// against FALSE: a non-zero value other than 1 is true but not equal to TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The cast through LONG_PTR sets all 64 bits. The result is not null, so a null check does not
// catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
// The largest DWORD, so the longest finite timeout is one millisecond less.
#define INFINITE 0xFFFFFFFFu
// By Win32 convention this counts the terminating null, which leaves 259 characters for the path.
#define MAX_PATH 260

// The first argument is the low byte: MAKEWORD(0x34, 0x12) is 0x1234. The BYTE casts drop higher
// bits, so a wide or negative argument cannot spill into the other half.
#define MAKEWORD(a, b) static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8))
// MAKELONG(0x5678, 0x1234) is 0x12345678. The high word is shifted as an unsigned value; from
// 0x8000 up it makes the result negative.
#define MAKELONG(a, b) static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16))
#define LOWORD(l) static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF)
// Takes bits 16 to 31 even of a 64-bit value, not its topmost word: 0x12345678 gives 0x1234.
#define HIWORD(l) static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF)

// The halves match QuadPart only on a little-endian machine, where the low half comes first. The
// sign lives in HighPart: -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// The same layout without a sign: HighPart 1 with LowPart 0 is 4294967296.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// 100-ns intervals since 1601-01-01 UTC.
struct FILETIME {
  // Two DWORDs need only 4-byte alignment, so build the 64-bit value by shifting the high half,
  // not by casting the address to a 64-bit pointer. One second is 10000000 units.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

// Records shared by every call that creates a kernel object or does overlapped work.
struct SECURITY_ATTRIBUTES {
  // By Win32 convention the caller stores the size of the structure here.
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// By Win32 convention the record belongs to the pending operation: it must stay alive and in place
// until that operation completes, and must not serve two at once.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  // A 64-bit file position is split over the two halves: 5 GiB, 0x140000000, is Offset 0x40000000
  // and OffsetHigh 1. Pointer occupies the same eight bytes, so setting it overwrites the
  // position.
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } u;
    PVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// ---- HRESULT ----------------------------------------------------------------------------
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// Failure is the top bit, which the cast to a signed type turns into a negative number; an
// unsigned value would never be below 0.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// Keeps the low 16 bits: 0x80070005 gives 5. The facility is lost, so codes from different
// facilities can look equal.
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// MAKE_HRESULT(1, 7, 5) is 0x80070005. The parts are not masked, so sev must be 0 or 1 and code
// must fit in 16 bits, or they run into each other.
#define MAKE_HRESULT(sev, fac, code) \
  static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) | static_cast<DWORD>(code))
#define FACILITY_WIN32 7

// A Win32 error v becomes v itself when 0 or less, else (v & 0xFFFF) | 0x80070000.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD v) {
  // Error 5 becomes 0x80070005 and 0 stays S_OK. A value that is already a failed HRESULT is
  // negative as a LONG and passes unchanged, so converting twice does no harm.
  return static_cast<LONG>(v) <= 0 ? static_cast<HRESULT>(v)
                                   : static_cast<HRESULT>((v & 0xFFFF) | 0x80070000u);
}

#define S_OK static_cast<HRESULT>(0)
// A success code although it is not S_OK: SUCCEEDED accepts it, while a comparison with S_OK does
// not.
#define S_FALSE static_cast<HRESULT>(1)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_ABORT static_cast<HRESULT>(0x80004004u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
// This and the next three equal HRESULT_FROM_WIN32 of the errors 5, 6, 14 and 87.
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005u)
#define E_HANDLE static_cast<HRESULT>(0x80070006u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define DISP_E_BUFFERTOOSMALL static_cast<HRESULT>(0x80020013u)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001u)
#define STG_E_ACCESSDENIED static_cast<HRESULT>(0x80030005u)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009u)
// The low parts 0x1E and 0x1D are the Win32 read and write fault numbers 30 and 29, but under
// facility 3. HRESULT_FROM_WIN32(ERROR_READ_FAULT) is 0x8007001E and so does not compare equal.
#define STG_E_READFAULT static_cast<HRESULT>(0x8003001Eu)
#define STG_E_WRITEFAULT static_cast<HRESULT>(0x8003001Du)

// ---- Win32 error numbers ----------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
// Converts to 0x80070008, which differs from E_OUTOFMEMORY; that one matches ERROR_OUTOFMEMORY,
// 14.
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_NETNAME_DELETED 64u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_DISK_FULL 112u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_BUSY 170u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_MORE_DATA 234u
// A wait result, distinct from ERROR_TIMEOUT, 1460; a test for one does not catch the other.
#define WAIT_TIMEOUT 258u
// The same number as STILL_ACTIVE, so a thread that returns this error as its exit code looks as
// if it were still running.
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_DIRECTORY 267u
#define ERROR_NOT_OWNER 288u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_ARITHMETIC_OVERFLOW 534u
#define ERROR_IO_INCOMPLETE 996u
// By Win32 convention this reports an overlapped operation that has started and will complete
// later, not one that failed.
#define ERROR_IO_PENDING 997u
#define ERROR_NOACCESS 998u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_CANTOPEN 1011u
#define ERROR_DLL_INIT_FAILED 1114u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_ALREADY_INITIALIZED 1247u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define ERROR_INVALID_INDEX 1413u
#define ERROR_TIMEOUT 1460u
#define ERROR_NOT_FOUND 1168u
#define ERROR_ABANDONED_WAIT_0 735u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_CONNECTION_ABORTED 1236u
#define ERROR_INVALID_STATE 5023u

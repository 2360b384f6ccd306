// stream.h: ISequentialStream and IStream in the platform's slot order, with STATSTG and
// the seek, commit, lock and stat-flag constants.
#pragma once
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/win32/types.h"

// Declares the sequential and the seekable stream interface, with the constants and the record
// their calls use. The slots of IStream come after those of ISequentialStream, which follow those
// of IUnknown, so the order of the virtual functions is a binary contract and must not change. The
// macros after each class attach its identifier for IidOf and record that an IStream also answers
// as an ISequentialStream.
enum STREAM_SEEK : DWORD {
  STREAM_SEEK_SET = 0,
  STREAM_SEEK_CUR = 1,
  STREAM_SEEK_END = 2,
};

enum STGTY : DWORD {
  STGTY_STORAGE = 1,
  STGTY_STREAM = 2,
  STGTY_LOCKBYTES = 3,
  STGTY_PROPERTY = 4,
};

enum STATFLAG : DWORD {
  STATFLAG_DEFAULT = 0,  // pwcsName is allocated with CoTaskMemAlloc
  STATFLAG_NONAME = 1,
};

enum STGC : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
};

// The values are separate bits, so they can be combined in a mask such as grfLocksSupported.
enum LOCKTYPE : DWORD {
  LOCK_WRITE = 1,
  LOCK_EXCLUSIVE = 2,
  LOCK_ONLYONCE = 4,
};

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u

// Filled by Stat. Without STATFLAG_NONAME, pwcsName may come back as an allocation that the caller
// has to free with CoTaskMemFree.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

class ISequentialStream : public IUnknown {
 public:
  // S_OK when `cb` bytes were read, S_FALSE when fewer (end of stream); *pcbRead may be NULL.
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};
QUORVEL_INTERFACE_ID(ISequentialStream, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");

class IStream : public ISequentialStream {
 public:
  // dlibMove is signed and counts from the chosen origin: -2 with STREAM_SEEK_END means two bytes
  // before the end. plibNewPosition may be NULL.
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                         ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb,
                                           ULARGE_INTEGER* pcbRead,
                                           ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                               DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
QUORVEL_INTERFACE_ID(IStream, "{0000000C-0000-0000-C000-000000000046}");
// Has to come after the class body, since the base check in the macro needs a complete type.
QUORVEL_INTERFACE_EXTENDS(IStream, ISequentialStream);
using LPSTREAM = IStream*;

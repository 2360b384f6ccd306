// file_cache_interface.h: IFileCache, the page cache of recorded responses kept in
// temporary files, IPageCacheFiles, where a recording's body file is made, and
// IMemoryCacheControl, the limits and emptying of a memory cache.
#pragma once
#include "isapi/cache/page_cache_peer.h"
#include "platform/com/unknown.h"
#include "shared/host_request.h"

namespace quorvel {

class IFileCache : public IUnknown {
 public:
  // Caches the recorded page in `fileName` under `key`, replacing an entry with the same key.
  // With `entry` the caller keeps one reference. On failure the file stays the caller's.
  virtual HRESULT StoreFile(LPCSTR key, LPCSTR fileName, FILETIME* expiry,
                            CPageCachePeer::PeerInfo* peer, HCACHEITEM* entry) = 0;
  virtual HRESULT FindFile(LPCSTR key, HCACHEITEM* entry) = 0;
  virtual HRESULT FileOf(HCACHEITEM entry, LPCSTR* fileName, CPageCachePeer::PeerInfo** peer) = 0;
  // The entry's body file, open for reading while the entry lives, and its length in bytes.
  // A transfer from it holds a reference to the entry until it ends.
  virtual HRESULT BodyOf(HCACHEITEM entry, HANDLE* file, ULONGLONG* bytes) = 0;
  virtual LONG DropFileRef(HCACHEITEM entry) = 0;
  virtual HRESULT RemoveEntry(HCACHEITEM entry) = 0;
  virtual HRESULT RemoveNamed(LPCSTR key) = 0;
  virtual HRESULT FlushCache() = 0;

 protected:
  ~IFileCache() = default;
};

// Offered by a page cache through QueryInterface: its body files live in a folder of its own.
class IPageCacheFiles : public IUnknown {
 public:
  // Creates a new empty body file and puts its name, with the NUL, in `name` (`size`
  // characters). FALSE when no file can be made; the cache has then reported why.
  virtual BOOL NewBodyFile(LPWSTR name, DWORD size) = 0;
  // A body file could not take a write (`error`, a last-error value); its recording is given up.
  virtual void ReportWriteFailure(DWORD error) = 0;

 protected:
  ~IPageCacheFiles() = default;
};

class IMemoryCacheControl : public IUnknown {
 public:
  virtual HRESULT SetSizeLimit(DWORD limit) = 0;
  virtual HRESULT GetSizeLimit(DWORD* limit) = 0;
  virtual HRESULT SetEntryLimit(DWORD limit) = 0;
  virtual HRESULT GetEntryLimit(DWORD* limit) = 0;
  virtual HRESULT EmptyCache() = 0;

 protected:
  ~IMemoryCacheControl() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IFileCache, "{105A8866-4059-45FE-86AE-FA0EABBFBBB4}");
QUORVEL_INTERFACE_ID(quorvel::IPageCacheFiles, "{1A6FE408-9D23-424B-B1C0-676A1960EBFD}");
QUORVEL_INTERFACE_ID(quorvel::IMemoryCacheControl, "{7634B28B-D819-409D-B96E-FC9F3ABA329F}");

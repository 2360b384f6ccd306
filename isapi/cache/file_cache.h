// file_cache.h: CFileCache, the page cache: whole responses of cacheable GET requests,
// keyed by extra path and query (case-sensitive), each kept as a body file in the cache's own
// folder plus the header block and status text. Expired entries are culled every second on
// the host's background thread; a store that would pass the size or entry limit gives up the
// oldest entries first; a body file is held open by its entry, and closed and deleted when
// the entry is destroyed, after the last transfer from it.
#pragma once
#include <atomic>
#include <string_view>

#include "isapi/base/critical_section.h"
#include "isapi/base/fixed_string.h"
#include "isapi/cache/cache_cullers.h"
#include "isapi/cache/cache_key_traits.h"
#include "isapi/cache/counting_stat_class.h"
#include "isapi/cache/file_cache_interface.h"
#include "isapi/cache/memory_cache_base.h"
#include "isapi/cache/memory_cache_stats.h"
#include "isapi/cache/old_flusher.h"
#include "isapi/cache/page_cache_folder.h"
#include "isapi/cache/page_cache_peer.h"
#include "isapi/threads/worker_thread.h"
#include "isapi/threads/worker_thread_client.h"

namespace quorvel {

template <class Peer>
struct CCacheDataPeer : CCacheDataPeerPart<Peer>, CCacheEntryCore<CCacheDataPeer<Peer>, char*> {};

class CFileCache;
using CPageCacheEntry = CCacheDataPeer<CPageCachePeer>;
using CPageCacheEngine =
    CMemoryCacheBase<CFileCache, char*, CPageCacheEntry, CFixedStringT<128>, CStringElementTraits,
                     COldFlusher<CPageCacheEntry>, CExpireCuller<CPageCacheEntry>, CCriticalSection,
                     CCountingStatClass>;

class CFileCache : public IWorkerThreadClient,
                   public IFileCache,
                   public IPageCacheFiles,
                   public IMemoryCacheControl,
                   public IMemoryCacheStats,
                   private CPageCacheEngine {
 public:
  static constexpr DWORD kCullPeriod = 1000;  // milliseconds
  static constexpr size_t kMaxFileName = 259;

  CFileCache() = default;
  ~CFileCache();

  // Removes the body folders that killed servers left, binds to the host's worker and starts
  // the culling timer. The cache's own folder is made with its first body file.
  HRESULT Start(CWorkerThread<>* worker);
  // Stops the timer, empties the cache (deleting every unreferenced entry's file) and removes
  // the cache's folder.
  HRESULT Stop();

  // IUnknown: a fixed part of the extension object, never counted.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  // IFileCache
  HRESULT StoreFile(LPCSTR key, LPCSTR fileName, FILETIME* expiry, CPageCachePeer::PeerInfo* peer,
                    HCACHEITEM* entry) override;
  HRESULT FindFile(LPCSTR key, HCACHEITEM* entry) override;
  HRESULT FileOf(HCACHEITEM entry, LPCSTR* fileName, CPageCachePeer::PeerInfo** peer) override;
  HRESULT BodyOf(HCACHEITEM entry, HANDLE* file, ULONGLONG* bytes) override;
  LONG DropFileRef(HCACHEITEM entry) override;
  HRESULT RemoveEntry(HCACHEITEM entry) override;
  HRESULT RemoveNamed(LPCSTR key) override;
  HRESULT FlushCache() override;

  // IPageCacheFiles. A failure is written to the server's log once, when the first of a run
  // of failures happens; the next page stored ends the run.
  BOOL NewBodyFile(LPWSTR name, DWORD size) override;
  void ReportWriteFailure(DWORD error) override;

  // IMemoryCacheControl; limits are in kilobytes, the unit of entry sizes.
  HRESULT SetSizeLimit(DWORD limit) override;
  HRESULT GetSizeLimit(DWORD* limit) override;
  HRESULT SetEntryLimit(DWORD limit) override;
  HRESULT GetEntryLimit(DWORD* limit) override;
  HRESULT EmptyCache() override;

  // IMemoryCacheStats; sizes are in kilobytes.
  HRESULT ResetCounters() override { return stats_.ResetCounters(); }
  HRESULT GetHits(DWORD* v) override { return stats_.GetHits(v); }
  HRESULT GetMisses(DWORD* v) override { return stats_.GetMisses(v); }
  HRESULT GetAllocatedBytes(DWORD* v) override { return stats_.GetAllocatedBytes(v); }
  HRESULT GetPeakAllocatedBytes(DWORD* v) override { return stats_.GetPeakAllocatedBytes(v); }
  HRESULT GetEntryCount(DWORD* v) override { return stats_.GetEntryCount(v); }
  HRESULT GetPeakEntryCount(DWORD* v) override { return stats_.GetPeakEntryCount(v); }

  // IWorkerThreadClient: the culling timer; `param` is the cache.
  HRESULT OnSignalled(DWORD_PTR param, HANDLE handle) override;
  HRESULT ReleaseHandle(HANDLE handle) override;

  // Entries in the key map, for tests and diagnostics.
  size_t CachedEntryCount() { return EntryCount(); }
  // The folder of the body files, empty until the first one is made.
  std::u16string BodyFolder() { return folder_.Existing(); }
  // Body files made since the start, stored or not, for tests and diagnostics.
  size_t BodyFilesMade() const { return bodyFilesMade_.load(std::memory_order_relaxed); }

 private:
  static CPageCacheEntry* EntryOf(HCACHEITEM handle) { return static_cast<CPageCacheEntry*>(handle); }
  // StoreFile's parts: the entry made under the lock with the open body, then its peer
  // information and expiry set and the entry activated, or discarded with its body.
  HRESULT InsertBodyFile(LPCSTR key, LPCSTR fileName, HANDLE body, ULONGLONG bytes, CPageCacheEntry** out);
  HRESULT FinishStore(CPageCacheEntry* entry, FILETIME* expiry, CPageCachePeer::PeerInfo* peer, HCACHEITEM* out);
  void DestroyEntryData(CPageCacheEntry* entry) override;
  // Frees the entry's name without deleting its file, so a failed store leaves the file
  // with the caller.
  static void ForgetFile(CPageCacheEntry* entry);
  // Opens a stored page's body file for the hits to come; NULL when it is not a readable
  // regular file.
  static HANDLE OpenBodyFile(LPCSTR fileName, ULONGLONG* bytes);
  // NewBodyFile's work; `name` holds MAX_PATH characters. May throw.
  BOOL MakeBodyFile(LPWSTR name);
  void ReportFileFailure(std::string_view what, std::string_view reason);

  CWorkerThread<> worker_;
  HANDLE cullTimer_ = nullptr;
  CPageCacheFolder folder_;
  std::atomic<bool> filesFailing_{false};
  std::atomic<size_t> bodyFilesMade_{0};
};

}  // namespace quorvel

// file_cache.cpp: CFileCache, the page cache of recorded responses in temporary files.
#include "isapi/cache/file_cache.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "platform/win32/win32.h"

namespace quorvel {
namespace {

// The extension shares the server's stderr, its error log: one time-stamped line.
void WriteServerWarning(std::string_view message) {
  const time_t now = time(nullptr);
  struct tm utc {};
  // The reentrant form, since warnings can come from several threads at once; the time is UTC, as
  // the Z in the stamp says.
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string line = std::string(stamp) + " QuorvelIsapi: warning: " + std::string(message) + "\n";
  // The whole line goes out in one call, so that lines written by other threads through stderr do
  // not split it.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// For log text only: a name that cannot be converted becomes "?" and does not suppress the
// warning.
std::string Narrow(const std::u16string& text) {
  std::string out;
  return platform::Utf16ToUtf8(text, &out) ? out : std::string("?");
}

}  // namespace

CFileCache::~CFileCache() {
  // A cache that was never stopped still owns body files on disk.
  if (EntryCount() != 0) ClearEntries();
}

HRESULT CFileCache::Start(CWorkerThread<>* worker) {
  // A ready lock marks a started cache. A second start is turned away before it touches the
  // folders or the timer.
  if (IsLockReady()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  try {
    if (const auto temporary = CPageCacheFolder::TemporaryFolder()) CPageCacheFolder::RemoveAbandoned(*temporary);
  } catch (...) {
    // Left for the next start; this cache's own files do not depend on it.
  }
  HRESULT hr = InitLock();
  if (FAILED(hr)) return hr;
  if (worker == nullptr) return E_INVALIDARG;
  hr = worker_.ShareThreadOf(worker);
  if (FAILED(hr)) return hr;
  // The parameter is this object as a CFileCache pointer, and OnSignalled casts it back to exactly
  // that type. The client pointer is a base pointer and may have another address.
  return worker_.StartTimer(kCullPeriod, static_cast<IWorkerThreadClient*>(this),
                            reinterpret_cast<DWORD_PTR>(this), &cullTimer_);
}

// The order matters: the timer goes first so that it starts no more passes, then the entries close
// and delete their files, then the folder is removed, and the lock goes last because clearing
// needs it. A failed timer removal is reported but does not cut the shutdown short.
HRESULT CFileCache::Stop() {
  HRESULT result = S_OK;
  if (cullTimer_) {
    result = worker_.UnwatchHandle(cullTimer_);
    cullTimer_ = nullptr;
  }
  worker_.Stop();
  {
    CLockHolder<CCriticalSection> hold(CacheLock());
    ClearEntries();
  }
  folder_.Remove();
  TermLock();
  // Any success code from the timer removal is reported as plain S_OK.
  return FAILED(result) ? result : S_OK;
}

// Each interface needs its own cast because the bases lie at different addresses. IUnknown is
// answered through IFileCache, so that the object has one identity.
HRESULT CFileCache::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IFileCache>()) {
    *out = static_cast<IFileCache*>(this);
  } else if (riid == com::IidOf<IPageCacheFiles>()) {
    *out = static_cast<IPageCacheFiles*>(this);
  } else if (riid == com::IidOf<IMemoryCacheControl>()) {
    *out = static_cast<IMemoryCacheControl*>(this);
  } else if (riid == com::IidOf<IMemoryCacheStats>()) {
    *out = static_cast<IMemoryCacheStats*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Opens the body, inserts an entry for it and activates that entry. The open handle belongs to
// this method until InsertBodyFile succeeds and to the entry from then on.
HRESULT CFileCache::StoreFile(LPCSTR key, LPCSTR fileName, FILETIME* expiry, CPageCachePeer::PeerInfo* peer,
                              HCACHEITEM* out) {
  if (key == nullptr || fileName == nullptr) return E_INVALIDARG;
  ULONGLONG bytes = 0;
  const HANDLE body = OpenBodyFile(fileName, &bytes);
  if (body == nullptr) return HResultFromLastError();
  CPageCacheEntry* entry = nullptr;
  const HRESULT hr = InsertBodyFile(key, fileName, body, bytes, &entry);
  if (FAILED(hr)) {
    CloseHandle(body);
    return hr;
  }
  // No CloseHandle if this fails: the entry owns the handle by now, and a second close could hit
  // an unrelated handle.
  return FinishStore(entry, expiry, peer, out);
}

HRESULT CFileCache::InsertBodyFile(LPCSTR key, LPCSTR fileName, HANDLE body, ULONGLONG bytes,
                                   CPageCacheEntry** out) {
  // Sizes are counted in whole KiB, rounded down but at least 1, so that small pages also weigh
  // against the limit: 5000 bytes count as 4, 300 bytes as 1.
  DWORD size = static_cast<DWORD>(bytes >> 10);
  if (size == 0) size = 1;

  // With the culling thread running the limits are left to its passes.
  if (!worker_.IsThreadRunning() && !WithinLimits(size)) {
    TrimCache();
    if (!WithinLimits(size)) return E_OUTOFMEMORY;
  }

  CLockHolder<CCriticalSection> hold(CacheLock());
  const size_t length = std::strlen(fileName);
  if (length > kMaxFileName) return E_FAIL;
  // Every early return below frees this copy, until the entry takes it over.
  std::unique_ptr<char[]> name(new (std::nothrow) char[kMaxFileName + 1]);
  if (name == nullptr) return E_OUTOFMEMORY;
  std::memcpy(name.get(), fileName, length + 1);

  // Whatever thread culls, the limits hold at every store: a flood of distinct queries gives
  // up the oldest pages instead of filling the disk between two passes.
  if (!MakeRoomFor(size)) return E_OUTOFMEMORY;
  CPageCacheEntry* entry = nullptr;
  // Runs under the same hold of the lock as MakeRoomFor, so that no other store can take the room
  // just made.
  const HRESULT hr = InsertEntry(key, name.get(), size, &entry);
  if (FAILED(hr)) return hr;
  name.release();  // the entry's data from here; DestroyEntryData frees it
  entry->body = body;  // and its handle, closed with it
  entry->bodyBytes = bytes;
  *out = entry;
  return S_OK;
}

// Completes an inserted entry: peer data and expiry are set before activation. The reference held
// on the entry passes to the caller through `out`, or is dropped here if the caller wants none.
HRESULT CFileCache::FinishStore(CPageCacheEntry* entry, FILETIME* expiry, CPageCachePeer::PeerInfo* peer,
                                HCACHEITEM* out) {
  if (!CPageCachePeer::CopyPeerInfo(peer, &entry->peerInfo)) {
    // The name is dropped before the entry is discarded. DestroyEntryData then finds no name and
    // skips the delete, so after a failed store the file stays on disk, while the handle is still
    // closed.
    ForgetFile(entry);
    DiscardEntry(entry);
    return E_FAIL;
  }
  if (expiry) entry->expiry = platform::FileTimeToUInt64(*expiry);
  const HRESULT hr = ActivateEntry(entry);
  if (FAILED(hr)) {
    ForgetFile(entry);
    DiscardEntry(entry);
    return hr;
  }
  if (out) {
    *out = entry;
  } else {
    DropEntryRef(entry);
  }
  // A page recorded from start to end: any run of file failures is over.
  if (filesFailing_.load(std::memory_order_relaxed)) filesFailing_.store(false, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CFileCache::FindFile(LPCSTR key, HCACHEITEM* out) {
  if (key == nullptr) {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  CPageCacheEntry* entry = nullptr;
  // Without `out` the engine gets null too, so no handle is produced that nobody could give back.
  const HRESULT hr = FindEntry(key, out ? &entry : nullptr);
  if (out) *out = entry;
  return hr;
}

// Hands out pointers into the entry, not copies; they are good only while the entry lives.
HRESULT CFileCache::FileOf(HCACHEITEM handle, LPCSTR* fileName, CPageCachePeer::PeerInfo** peer) {
  if (!IsValidEntryHandle(handle)) return E_INVALIDARG;
  CPageCacheEntry* entry = EntryOf(handle);
  if (fileName) *fileName = entry->data;
  if (peer) *peer = &entry->peerInfo;
  return S_OK;
}

// The handle is lent: the entry closes it when its data is destroyed, so the caller must not close
// it.
HRESULT CFileCache::BodyOf(HCACHEITEM handle, HANDLE* file, ULONGLONG* bytes) {
  if (!IsValidEntryHandle(handle) || file == nullptr || bytes == nullptr) return E_INVALIDARG;
  const CPageCacheEntry* entry = EntryOf(handle);
  if (entry->body == nullptr) return E_FAIL;
  *file = entry->body;
  *bytes = entry->bodyBytes;
  return S_OK;
}

LONG CFileCache::DropFileRef(HCACHEITEM handle) { return DropEntryRef(EntryOf(handle)); }
HRESULT CFileCache::RemoveEntry(HCACHEITEM handle) { return DiscardEntry(EntryOf(handle)); }

HRESULT CFileCache::RemoveNamed(LPCSTR key) {
  HCACHEITEM entry = nullptr;
  const HRESULT hr = FindFile(key, &entry);
  if (FAILED(hr)) return hr;
  return RemoveEntry(entry);
}

// Trims by the engine's rules and may leave pages in place; EmptyCache is the call that clears
// them all.
HRESULT CFileCache::FlushCache() { return TrimCache(); }

BOOL CFileCache::NewBodyFile(LPWSTR name, DWORD size) {
  // GetTempFileNameW can write up to MAX_PATH characters, terminator included, so a smaller buffer
  // is refused.
  if (name == nullptr || size < MAX_PATH) return FALSE;
  try {
    return MakeBodyFile(name);
  } catch (...) {
    return FALSE;  // out of memory for a path: the page is served uncached
  }
}

BOOL CFileCache::MakeBodyFile(LPWSTR name) {
  int error = 0;
  std::string where;
  const std::u16string folder = folder_.Path(&error, &where);
  if (folder.empty()) {
    ReportFileFailure("cannot make its folder in " + where, std::generic_category().message(error));
    return FALSE;
  }
  // With 0 as the number the system picks an unused name and creates the file at once, so two
  // requests cannot get the same name.
  if (GetTempFileNameW(folder.c_str(), u"TFR", 0, name) == 0) {
    // Read before anything else, since removing the folder or building the message could change
    // the last error.
    const DWORD failure = GetLastError();
    // Removed under the running server (a clean-up of the temporary folder): made anew next time.
    if (failure == ERROR_DIRECTORY) folder_.Remove();
    ReportFileFailure("cannot create a file in " + Narrow(folder), "error " + std::to_string(failure));
    return FALSE;
  }
  bodyFilesMade_.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

void CFileCache::ReportWriteFailure(DWORD error) {
  try {
    ReportFileFailure("cannot write a page in " + Narrow(folder_.Existing()), "error " + std::to_string(error));
  } catch (...) {
    // Out of memory for the text: only the log line is lost.
  }
}

void CFileCache::ReportFileFailure(std::string_view what, std::string_view reason) {
  // Only the first failure of a run is logged; FinishStore clears the flag at the next completed
  // store. Three failures, one store and one more failure give two lines.
  if (filesFailing_.exchange(true)) return;
  try {
    WriteServerWarning("the page cache " + std::string(what) + " (" + std::string(reason) +
                       "); pages are served without it until it can");
  } catch (...) {
    // Only the log line is lost; the page is still served.
  }
}

HRESULT CFileCache::SetSizeLimit(DWORD limit) {
  // The qualifier is needed: the bare name would find this method again and recurse without end.
  CPageCacheEngine::SetSizeLimit(limit);
  return S_OK;
}

HRESULT CFileCache::GetSizeLimit(DWORD* limit) {
  if (limit == nullptr) return E_POINTER;
  *limit = CPageCacheEngine::GetSizeLimit();
  return S_OK;
}

HRESULT CFileCache::SetEntryLimit(DWORD limit) {
  CPageCacheEngine::SetEntryLimit(limit);
  return S_OK;
}

HRESULT CFileCache::GetEntryLimit(DWORD* limit) {
  if (limit == nullptr) return E_POINTER;
  *limit = CPageCacheEngine::GetEntryLimit();
  return S_OK;
}

HRESULT CFileCache::EmptyCache() { return ClearEntries(); }

HRESULT CFileCache::OnSignalled(DWORD_PTR param, HANDLE /*handle*/) {
  if (param != 0) reinterpret_cast<CFileCache*>(param)->FlushCache();
  return S_OK;
}

HRESULT CFileCache::ReleaseHandle(HANDLE handle) {
  // Cleared so that a later Stop does not try to remove a timer whose handle is already closed.
  cullTimer_ = nullptr;
  CloseHandle(handle);
  return S_OK;
}

void CFileCache::DestroyEntryData(CPageCacheEntry* entry) {
  // The handle must be closed first: it was opened without delete sharing, so DeleteFileA would
  // fail while it is open.
  if (entry->body != nullptr) {
    CloseHandle(entry->body);
    entry->body = nullptr;
  }
  // No name means that ForgetFile has let go of the file, which is then left on disk.
  if (entry->data == nullptr) return;
  DeleteFileA(entry->data);
  ForgetFile(entry);
}

HANDLE CFileCache::OpenBodyFile(LPCSTR fileName, ULONGLONG* bytes) {
  // Others may read the file while the entry holds it open, but not write or delete it. Reads
  // through this handle must be overlapped.
  const HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return nullptr;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    // Set after the close, because StoreFile builds its result from the last error, and a file of
    // the wrong type need not have set one.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  *bytes = static_cast<ULONGLONG>(size.QuadPart);
  return file;
}

// Frees only the name in memory and leaves the file alone. The array delete matches the array
// allocated in InsertBodyFile.
void CFileCache::ForgetFile(CPageCacheEntry* entry) {
  delete[] entry->data;
  entry->data = nullptr;
}

}  // namespace quorvel

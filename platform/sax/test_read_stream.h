// test_read_stream.h: an IStream over bytes in memory for tests of the reader and its users.
// Read hands out at most `chunk` bytes a call, so a document can be cut at any byte. The
// object lives on the test's stack; the reference count only checks that nobody leaks one.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/com/com.h"

namespace quorvel::sax::testing {

class TestReadStream final : public IStream {
 public:
  explicit TestReadStream(std::string bytes, ULONG chunk = 4096) : bytes_(std::move(bytes)), chunk_(chunk) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<ISequentialStream>() ||
        riid == com::IidOf<IStream>()) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    ++reads_;
    const size_t count = std::min<size_t>({cb, chunk_, bytes_.size() - position_});
    std::memcpy(pv, bytes_.data() + position_, count);
    position_ += count;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  ULONG References() const { return refs_; }
  int Reads() const { return reads_; }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  std::string bytes_;
  size_t position_ = 0;
  ULONG chunk_;
  ULONG refs_ = 0;
  int reads_ = 0;
};

}  // namespace quorvel::sax::testing

// memory_stream.cpp: the memory-backed IStream.
#include "platform/com/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/com_object.h"

namespace {

// Keeps the stream's bytes in a vector with one position shared by Read, Write and Seek. The
// position may lie past the end: Read then gives nothing, and Write first grows the vector,
// filling the gap with zeros. A failed resize becomes E_OUTOFMEMORY instead of an exception
// crossing the interface. SHCreateMemStream makes the object, and the private destructor keeps
// callers from deleting it directly.
class CMemoryStream final : public quorvel::com::ComObject<CMemoryStream, IStream> {
 public:
  CMemoryStream(const BYTE* bytes, UINT length) : data_(bytes, bytes + length) {}

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // Past the end the subtraction would wrap around, so the count is 0 there. With 5 bytes and
    // position 3, a request for 8 gives 2 and S_FALSE.
    const size_t available = position_ < data_.size() ? data_.size() - position_ : 0;
    const ULONG n = static_cast<ULONG>(std::min<size_t>(cb, available));
    if (n) std::memcpy(pv, data_.data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    try {
      // Grows before any byte is copied or the position moves, so a failure leaves both as they
      // were. With 3 bytes and position 5, writing 2 makes 7 bytes, the fourth and fifth being
      // zero.
      if (position_ + cb > data_.size()) data_.resize(position_ + cb);
    } catch (const std::exception&) {  // bad_alloc, or length_error after a seek far past the end
      return E_OUTOFMEMORY;
    }
    if (cb) std::memcpy(data_.data() + position_, pv, cb);
    position_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(data_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const LONGLONG target = base + move.QuadPart;
    // A target before the start is refused, but one beyond the end is accepted; data_ does not
    // grow until a write.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    try {
      // position_ stays put, even when shrinking leaves it past the end.
      data_.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_.size();
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }

  // Neither transactions, locking, copying nor cloning are offered by this stream.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }  // nothing is buffered
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  friend ComObject;
  ~CMemoryStream() = default;

  std::vector<BYTE> data_;
  size_t position_ = 0;
};

}  // namespace

IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit) {
  if (!pInit && cbInit) return nullptr;
  // A null pInit gets this far only when cbInit is 0, so no byte behind the substitute pointer is
  // copied.
  return new (std::nothrow) CMemoryStream(pInit ? pInit : reinterpret_cast<const BYTE*>(""), cbInit);
}

// http_client_response.inl: the reading half of CHttpClientT: the head, interim 100
// responses, the status line, header lines, and bodies by length, by chunks or up to the
// end of the connection. Included by http_client.h only.
#pragma once
#include <cstring>
#include <memory>

namespace quorvel {

namespace http_detail {

// A number read like C's strtol into a 32-bit long: white space, a sign, digits; 0 when
// there are none. `overflow` tells whether the value had to be clamped.
template <class Char>
int32_t ParseLong(const Char* p, const Char* end, bool* overflow = nullptr) {
  while (p < end && static_cast<uint32_t>(*p) < 0x80 && IsSpaceByte(static_cast<unsigned>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  bool clamped = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > int64_t{INT32_MAX} + 1) {
      value = int64_t{INT32_MAX} + 1;
      clamped = true;
    }
  }
  if (negative) value = -value;
  if (value > INT32_MAX) {
    value = INT32_MAX;
    clamped = true;
  }
  if (overflow != nullptr) *overflow = clamped;
  return static_cast<int32_t>(value);
}

inline int HexValue(BYTE c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class LineScan { Complete, Incomplete, Invalid };

// The hex size that starts a chunk-size line at `from`. Incomplete until the line's CR has
// arrived (an extension never ends it); Invalid without digits or at 2 GiB and above. On
// Complete, `*cr` is the CR's offset.
inline LineScan ScanChunkSize(const BYTE* bytes, size_t from, size_t end, size_t* cr, uint64_t* size) {
  size_t p = from;
  uint64_t value = 0;
  for (int digit = 0; p < end && (digit = HexValue(bytes[p])) >= 0; ++p) {
    value = value > 0xFFFFFFFFu ? value : value * 16 + static_cast<unsigned>(digit);
  }
  if (p >= end || bytes[p] != '\r') return LineScan::Incomplete;
  if (p == from || value >= 0x80000000u) return LineScan::Invalid;
  *cr = p;
  *size = value;
  return LineScan::Complete;
}

inline bool IsCrLf(const BYTE* p, const BYTE* end) { return end - p >= 2 && p[0] == '\r' && p[1] == '\n'; }

inline bool IsHeadEnd(const BYTE* p, const BYTE* end) { return IsCrLf(p, end) && IsCrLf(p + 2, end); }

}  // namespace http_detail

template <class TSocket>
const BYTE* CHttpClientT<TSocket>::GetResponseBody() const {
  const uint64_t offset = uint64_t{responseStartOffset_} + headerBlockLength_;
  // After a failed chunked read the buffer is empty: point at its end, never past it.
  return response_.Data() + (offset <= response_.Length() ? offset : response_.Length());
}

template <class TSocket>
bool CHttpClientT<TSocket>::LookupResponseHeader(const char16_t* name, std::u16string* value) const {
  if (name == nullptr) return false;
  const auto found = headers_.find(std::u16string_view(name));
  if (found == headers_.end()) return false;
  if (value != nullptr) *value = found->second;
  return true;
}

template <class TSocket>
bool CHttpClientT<TSocket>::HeaderEquals(const char16_t* name, std::u16string_view value) const {
  const auto found = headers_.find(std::u16string_view(name));
  return found != headers_.end() && EqualsIgnoreCase(found->second, value);
}

template <class TSocket>
HttpReadResult CHttpClientT<TSocket>::ReceiveResponse() {
  lastReadResult_ = ReadResponse();
  return lastReadResult_;
}

template <class TSocket>
HttpReadResult CHttpClientT<TSocket>::ReadResponse() {
  HttpReadResult result = ReadOk;
  response_.EmptyData();
  scanPosition_ = kNoPosition;
  bodyEndedWithConnection_ = false;
  for (;;) {
    // A new response (again after an interim 100).
    headers_.clear();
    statusCode_ = -1;
    headerBlockLength_ = 0;
    bodyLength_ = 0;
    // Where a search from the same start already found nothing: the next one resumes
    // there, so a head that arrives in many pieces is scanned once, not once per piece.
    size_t failedFrom = kNoPosition;
    size_t failedUpTo = 0;
    for (;;) {
      if (scanPosition_ != kNoPosition) {
        const size_t resume = failedFrom == scanPosition_ && failedUpTo > scanPosition_ + 3 ? failedUpTo - 3 : scanPosition_;
        const size_t found = FindHeadEnd(resume);
        failedFrom = scanPosition_;
        failedUpTo = response_.Length();
        if (found != kNoPosition) {
          responseStartOffset_ = static_cast<DWORD>(scanPosition_);
          headerBlockLength_ = static_cast<DWORD>(found + 4 - scanPosition_);
          scanPosition_ = found + 4;
          break;
        }
      }
      if (!ReadMoreData()) return ReadSocketFailed;
    }
    ParseStatusLine(responseStartOffset_);
    if (statusCode_ == -1) return ReadBadStatusLine;
    if (statusCode_ == 100) continue;
    if (!ParseHeaderLines()) return ReadBadHeaders;
    break;
  }

  if (HeaderEquals(u"Transfer-Encoding", u"chunked")) {
    if (!ReadChunkedBody()) {
      bodyLength_ = 0;  // the buffer no longer holds what the length counted
      return ReadChunkedBodyFailed;
    }
  } else {
    std::u16string value;
    const int64_t contentLength =
        LookupResponseHeader(u"Content-Length", &value) ? http_detail::ParseLong(value.data(), value.data() + value.size()) : -1;
    const DWORD have = response_.Length() - (responseStartOffset_ + headerBlockLength_);
    if (!ReadBodyWithLength(contentLength, have)) result = ReadBodyFailed;
  }

  // A body that ran to the end of the connection leaves nothing to reuse.
  if (HeaderEquals(u"Connection", u"close") || bodyEndedWithConnection_) CloseConnection();
  return result;
}

template <class TSocket>
bool CHttpClientT<TSocket>::AfterReceive(DWORD received) const {
  if (currentOptions_ == nullptr || currentOptions_->AfterReceiveCallback == nullptr) return true;
  return currentOptions_->AfterReceiveCallback(received, currentOptions_->ReadCallbackArg);
}

template <class TSocket>
bool CHttpClientT<TSocket>::ReadMoreData() {
  BYTE buffer[kHeadReadBytes];
  DWORD length = 0;
  for (int empty = 0;;) {
    length = sizeof buffer;
    if (!socket_.ReceiveInto(buffer, &length)) return false;
    if (!AfterReceive(length)) return false;
    if (length > 0) break;
    if (++empty == 5) return false;
  }
  if (!response_.AppendData(buffer, static_cast<LONG>(length))) return false;
  scanPosition_ = 0;
  endPosition_ = response_.Length();
  return true;
}

template <class TSocket>
size_t CHttpClientT<TSocket>::FindHeadEnd(size_t from) const {
  const BYTE* data = response_.Data();
  const size_t length = response_.Length();
  for (size_t i = from; i + 4 <= length; ++i) {
    const void* cr = std::memchr(data + i, '\r', length - i);
    if (cr == nullptr) return kNoPosition;
    i = static_cast<size_t>(static_cast<const BYTE*>(cr) - data);
    if (http_detail::IsHeadEnd(data + i, data + length)) return i;
  }
  return kNoPosition;
}

template <class TSocket>
void CHttpClientT<TSocket>::ParseStatusLine(size_t start) {
  const BYTE* p = response_.Data() + start;
  const BYTE* end = response_.Data() + response_.Length();
  statusLineEnd_ = kNoPosition;
  while (p < end && *p != 0 && !IsSpaceByte(*p)) ++p;  // the protocol token
  while (p < end && IsSpaceByte(*p)) ++p;
  if (p >= end || *p < '0' || *p > '9') return;
  const BYTE* digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  bool overflow = false;
  statusCode_ = http_detail::ParseLong(digits, p, &overflow);
  const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
  if (overflow || lf == nullptr) return;  // no end: the header lines cannot be read
  statusLineEnd_ = static_cast<size_t>(static_cast<const BYTE*>(lf) - response_.Data()) + 1;
}

template <class TSocket>
bool CHttpClientT<TSocket>::ParseHeaderLines() {
  if (statusLineEnd_ == kNoPosition) return false;
  const BYTE* data = response_.Data();
  const BYTE* end = data + response_.Length();
  const BYTE* line = data + statusLineEnd_;
  while (line < end && *line != 0) {
    // The logical line runs to a CR LF that is not followed by white space (a fold).
    const BYTE* cr = line;
    for (;;) {
      while (cr < end && *cr != 0 && !http_detail::IsCrLf(cr, end)) ++cr;
      if (cr >= end || *cr == 0) return true;  // no complete line left
      const bool folded = cr + 2 < end && IsSpaceByte(cr[2]) && !http_detail::IsHeadEnd(cr, end);
      if (!folded) break;
      cr += 2;
    }
    ParseHeaderLine(line, cr);
    if (http_detail::IsHeadEnd(cr, end)) return true;
    line = cr + 2;
  }
  return true;
}

template <class TSocket>
void CHttpClientT<TSocket>::ParseHeaderLine(const BYTE* begin, const BYTE* end) {
  const void* colonAt = std::memchr(begin, ':', static_cast<size_t>(end - begin));
  if (colonAt == nullptr) return;
  const BYTE* colon = static_cast<const BYTE*>(colonAt);
  if (colon - begin >= static_cast<ptrdiff_t>(kMaxHeaderPartBytes)) return;
  const BYTE* value = colon + 1;
  while (value < end && IsSpaceByte(*value)) ++value;
  if (end - value >= static_cast<ptrdiff_t>(kMaxHeaderPartBytes)) return;

  std::u16string name;
  std::u16string text;
  try {
    if (!WideFromAnsi(std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(colon - begin)), &name) ||
        !WideFromAnsi(std::string_view(reinterpret_cast<const char*>(value), static_cast<size_t>(end - value)), &text)) {
      return;
    }
  } catch (const std::bad_alloc&) {
    return;  // a line that cannot be converted is ignored
  }
  if (EqualsIgnoreCase(name, u"www-authenticate") || EqualsIgnoreCase(name, u"proxy-authenticate")) {
    challenges_.push_back(text);
  }
  const auto found = headers_.find(std::u16string_view(name));
  if (found != headers_.end()) {
    found->second += u',';
    found->second += text;
  } else {
    headers_.emplace(name, text);
  }
  if (EqualsIgnoreCase(name, u"set-cookie")) OnCookieReceived(text);
}

template <class TSocket>
bool CHttpClientT<TSocket>::ReadBodyWithLength(int64_t contentLength, DWORD have) {
  if (currentOptions_ == nullptr) return false;
  // A bigger block gains nothing (one receive hands over well under 2 GiB) and holds memory.
  constexpr DWORD kLargestBlock = 1u << 30;
  DWORD block = currentOptions_->ReceiveBlockBytes != 0 ? currentOptions_->ReceiveBlockBytes : 2048;
  if (block > kLargestBlock) block = kLargestBlock;
  BYTE small[512];
  std::unique_ptr<BYTE, decltype(&std::free)> large(nullptr, &std::free);
  BYTE* buffer = small;
  if (block > sizeof small) {
    large.reset(static_cast<BYTE*>(std::malloc(block)));
    if (large == nullptr) return false;
    buffer = large.get();
  }

  uint64_t held = have;
  if (contentLength == -1) {
    // Framed by the end of the connection: read until it ends (or a wait runs out).
    bool receiveFailed = false;
    DWORD length = 0;
    for (int empty = 0;;) {
      length = block;
      if (!socket_.ReceiveInto(buffer, &length)) {
        receiveFailed = true;
        break;
      }
      if (!AfterReceive(length)) return false;
      if (length == 0) {
        if (++empty == 6) break;
        continue;
      }
      empty = 0;
      if (!response_.AppendData(buffer, static_cast<LONG>(length))) return false;
      held += length;
    }
    bodyEndedWithConnection_ = true;
    if (receiveFailed && !AfterReceive(length)) return false;
  } else if (static_cast<int64_t>(held) < contentLength) {
    for (int empty = 0; static_cast<int64_t>(held) < contentLength;) {
      DWORD length = block;
      if (!socket_.ReceiveInto(buffer, &length) || !AfterReceive(length)) return false;
      if (length == 0) {
        if (++empty == 5) return false;
        continue;
      }
      empty = 0;
      if (!response_.AppendData(buffer, static_cast<LONG>(length))) return false;
      held += length;
    }
  }
  bodyLength_ = static_cast<DWORD>(held);
  return true;
}

template <class TSocket>
bool CHttpClientT<TSocket>::ReadChunkedBody() {
  const size_t headStart = responseStartOffset_;
  const size_t bodyStart = headStart + headerBlockLength_;
  const size_t heldAfterHead = response_.Length() - bodyStart;

  CResponseBuffer decoded;
  if (!decoded.AppendData(response_.Data() + headStart, static_cast<LONG>(headerBlockLength_))) return false;
  CChunkWorkBuffer work;
  if (!work.Reserve(CChunkWorkBuffer::kInitialSize, heldAfterHead)) return false;
  if (heldAfterHead > 0) std::memcpy(work.Data(), response_.Data() + bodyStart, heldAfterHead);
  response_.EmptyData();
  bodyLength_ = 0;
  responseStartOffset_ = 0;

  enum class State { SizeLine, SizeLineEnd, Data, DataEnd, AfterLastChunk, Trailers, Done };
  State state = State::SizeLine;
  size_t parse = 0;
  size_t end = heldAfterHead;
  DWORD chunkSize = 0;
  uint64_t total = 0;

  while (state != State::Done) {
    BYTE* const bytes = work.Data();
    bool needMore = false;
    switch (state) {
      case State::SizeLine: {
        uint64_t size = 0;
        const http_detail::LineScan scan = http_detail::ScanChunkSize(bytes, parse, end, &parse, &size);
        if (scan == http_detail::LineScan::Incomplete) {
          needMore = true;
          break;
        }
        if (scan == http_detail::LineScan::Invalid) return false;
        if (size == 0) {
          state = State::AfterLastChunk;
          break;
        }
        chunkSize = static_cast<DWORD>(size);
        total += size;
        bodyLength_ = static_cast<DWORD>(total);
        if (size + 2 > work.Limit()) {
          if (size * 2 > 0x7FFFFFFFu || !work.Reserve(size * 2, end)) return false;
        }
        state = State::SizeLineEnd;
        break;
      }
      case State::SizeLineEnd:
      case State::DataEnd:
        if (end - parse < 2) {
          needMore = true;
          break;
        }
        if (!http_detail::IsCrLf(bytes + parse, bytes + end)) return false;
        parse += 2;
        state = state == State::SizeLineEnd ? State::Data : State::SizeLine;
        break;
      case State::Data:
        if (end - parse < chunkSize) {
          needMore = true;
          break;
        }
        if (!decoded.AppendData(bytes + parse, static_cast<LONG>(chunkSize))) return false;
        parse += chunkSize;
        state = State::DataEnd;
        break;
      case State::AfterLastChunk: {
        const bool trailers = LookupResponseHeader(u"Trailer", nullptr);
        // Trailers can only be told apart once the "0" line has ended.
        if (trailers && end - parse < 2) {
          needMore = true;
          break;
        }
        if (http_detail::IsCrLf(bytes + parse, bytes + end)) parse += 2;
        state = trailers ? State::Trailers : State::Done;
        break;
      }
      case State::Trailers: {
        if (http_detail::IsCrLf(bytes + parse, bytes + end)) {
          state = State::Done;
          break;
        }
        size_t cr = parse;
        while (cr < end && !http_detail::IsCrLf(bytes + cr, bytes + end)) ++cr;
        if (cr >= end) {
          needMore = true;
          break;
        }
        ParseHeaderLine(bytes + parse, bytes + cr);
        parse = cr + 2;
        break;
      }
      case State::Done:
        break;
    }
    if (needMore && !ReceiveMoreChunked(work, &parse, &end)) return false;
  }

  if (!response_.AppendData(decoded.Data(), static_cast<LONG>(decoded.Length()))) return false;
  endPosition_ = response_.Length();
  bodyLength_ = static_cast<DWORD>(total);
  return true;
}

// Carries the unparsed bytes [parse, end) to the front of `work` and receives after them.
template <class TSocket>
bool CHttpClientT<TSocket>::ReceiveMoreChunked(CChunkWorkBuffer& work, size_t* parse, size_t* end) {
  BYTE* const bytes = work.Data();
  if (*parse > 0) std::memmove(bytes, bytes + *parse, *end - *parse);
  *end -= *parse;
  *parse = 0;
  if (!work.MakeRoom(*end)) return false;
  DWORD length = static_cast<DWORD>(work.Size() - *end < UINT32_MAX ? work.Size() - *end : UINT32_MAX);
  if (!socket_.ReceiveInto(work.Data() + *end, &length) || length == 0) return false;
  *end += length;
  return true;
}

}  // namespace quorvel

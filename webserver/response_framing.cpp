// response_framing.cpp: the head and body framing of an extension's response.
#include "webserver/response_framing.h"

#include <algorithm>
#include <cstdio>

#include "webserver/server_options.h"

namespace quorvel::httpd {
namespace {

// Picks how a response body is delimited, writes the matching head, then passes each body piece
// through that choice. Head comes first, since it sets the mode and the remaining length that the
// later calls use. Frame and FrameFile both draw on Allow, which takes the bytes off that length,
// and End closes a chunked body.
std::string Hex(uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// The order decides: a HEAD request goes without a body unless the extension brings its own
// transfer coding, and that coding outranks a Content-Length. Reads keepAsked_, so Head sets it
// beforehand.
ResponseFraming::Mode ResponseFraming::ChooseMode(int status, const HeaderBlockInfo& block) const {
  if (StatusHasNoBody(status) || (isHead_ && !block.transferEncoding)) return Mode::kNone;
  if (block.transferEncoding) return Mode::kRaw;
  if (block.content_length) return Mode::kLength;
  if (version_ == 11 && clientKeepAlive_ && keepAsked_) return Mode::kChunked;
  return Mode::kClose;
}

std::string ResponseFraming::Head(int status, std::string_view statusLine, const HeaderBlockInfo& block,
                                  bool keepAsked, std::string_view date) {
  keepAsked_ = keepAsked && !block.connectionClose;
  mode_ = ChooseMode(status, block);
  if (mode_ == Mode::kLength) remaining_ = *block.content_length;
  // Or-ed with its old value, so a CloseAfter made before the head still counts.
  mustClose_ = mustClose_ || mode_ == Mode::kRaw || mode_ == Mode::kClose || !clientKeepAlive_ ||
                block.connectionClose;
  std::string head;
  head.reserve(256 + block.lines.size());
  head += "HTTP/1.1 ";
  head += statusLine;
  head += "\r\nServer: ";
  head += kServerSoftware;
  head += "\r\nDate: ";
  head += date;
  head += "\r\n";
  head += block.lines;
  if (mode_ == Mode::kChunked) head += "Transfer-Encoding: chunked\r\n";
  if (mustClose_ || !keepAsked_) {
    if (!block.connectionClose) head += "Connection: close\r\n";
  } else if (version_ == 10) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

uint64_t ResponseFraming::Allow(uint64_t length) {
  switch (mode_) {
    case Mode::kNone: return 0;
    case Mode::kLength: {
      const uint64_t allowed = std::min(length, remaining_);
      remaining_ -= allowed;
      return allowed;
    }
    default: return length;
  }
}

std::string ResponseFraming::Frame(std::string_view data) {
  const uint64_t allowed = Allow(data.size());
  // An empty piece must not become a chunk, because a chunk of size 0 ends the body.
  if (allowed == 0) return {};
  bodyBytes_ += allowed;
  if (mode_ != Mode::kChunked) return std::string(data.substr(0, allowed));
  std::string framed = Hex(allowed);
  framed += "\r\n";
  framed.append(data.data(), allowed);
  framed += "\r\n";
  return framed;
}

// With 5 bytes remaining, a head of 2, a file of 10 and a tail of 2 give 2, 3 and 0. `prefix`
// should arrive empty: outside chunked mode it is appended to, while `suffix` is replaced.
uint64_t ResponseFraming::FrameFile(std::string_view head, uint64_t fileLength, std::string_view tail,
                                    std::string* prefix, std::string* suffix) {
  // Head, file and tail are clipped to what the framing lets through, in that order.
  uint64_t allowed = Allow(head.size() + fileLength + tail.size());
  const uint64_t headPart = std::min<uint64_t>(allowed, head.size());
  allowed -= headPart;
  const uint64_t filePart = std::min<uint64_t>(allowed, fileLength);
  allowed -= filePart;
  const uint64_t tailPart = std::min<uint64_t>(allowed, tail.size());
  const uint64_t sent = headPart + filePart + tailPart;
  // One size line covers all three parts, so the caller has to send exactly the returned number of
  // file bytes between `prefix` and `suffix`.
  const bool chunk = mode_ == Mode::kChunked && sent > 0;
  if (chunk) *prefix = Hex(sent) + "\r\n";
  prefix->append(head.substr(0, headPart));
  suffix->assign(tail.substr(0, tailPart));
  if (chunk) *suffix += "\r\n";
  bodyBytes_ += sent;
  return filePart;
}

std::string_view ResponseFraming::End() const { return mode_ == Mode::kChunked ? "0\r\n\r\n" : ""; }

}  // namespace quorvel::httpd

// stencil_output.cpp
#include "sdk/stencil/stencil_output.h"

namespace quorvel::stencil {

void GatheredOutput::Write(std::string_view text) {
  if (text.empty()) return;
  // Buffered pieces hold an offset, not a pointer, because a later append may move the memory of
  // dynamic_. Consecutive writes lengthen the last piece; a new one starts only at the beginning
  // or after a static run, so "<p>" then "Ada" is one piece of 6 bytes.
  if (pieces_.empty() || pieces_.back().data != nullptr) pieces_.push_back({nullptr, dynamic_.size(), 0});
  dynamic_.append(text);
  pieces_.back().length += text.size();
  size_ += text.size();
}

void GatheredOutput::WriteStatic(std::string_view text) {
  if (text.size() < kDirectRunBytes) return Write(text);
  pieces_.push_back({text.data(), 0, text.size()});
  size_ += text.size();
}

std::string_view GatheredOutput::View(const Piece& piece) const {
  if (piece.data != nullptr) return {piece.data, piece.length};
  return std::string_view(dynamic_).substr(piece.offset, piece.length);
}

std::string GatheredOutput::Text() const {
  std::string text;
  text.reserve(size_);
  for (const Piece& piece : pieces_) text.append(View(piece));
  return text;
}

BOOL GatheredOutput::Send(IHttpServerContext* context, std::string_view status, std::string_view contentType,
                          std::string_view extraHeaders) const {
  std::string headers;
  headers.reserve(64 + contentType.size() + extraHeaders.size());
  headers.append("Content-Type: ").append(contentType).append("\r\nContent-Length: ");
  // `extraHeaders` is empty or already ends in CRLF, so the CRLF appended after it forms the blank
  // line that closes the header block.
  headers.append(std::to_string(size_)).append("\r\n").append(extraHeaders).append("\r\n");
  // A string_view need not end in NUL, which the c_str() call below relies on.
  const std::string statusLine(status);
  if (!context->SendHeaders(headers.c_str(), statusLine.c_str(), TRUE)) return FALSE;
  for (const Piece& piece : pieces_) {
    const std::string_view view = View(piece);
    DWORD length = static_cast<DWORD>(view.size());
    if (!context->Write(view.data(), &length)) return FALSE;
  }
  return TRUE;
}

}  // namespace quorvel::stencil

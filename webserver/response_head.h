// response_head.h: checks and reads the status text and header block an extension sends,
// and the fixed response heads the server writes itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::httpd {

struct HeaderBlockInfo {
  std::string lines;                      // the header lines, each ending in CRLF, no blank line
  std::optional<uint64_t> content_length; // from a Content-Length line
  bool connectionClose = false;           // "Connection: close"
  bool transferEncoding = false;          // the extension frames the body itself
};

// FALSE for a bare CR or LF, a line without ":" (or with an empty name), or text other than
// line ends after the blank line that ends the block.
bool ParseHeaderBlock(std::string_view block, HeaderBlockInfo* info);

// "200 OK" style status text: three digits, then nothing or a space and a reason without
// control characters. Empty text means "200 OK".
bool ParseStatusText(std::string_view text, int* code, std::string* statusLine);

// The reason phrase the server uses for its own responses.
const char* ReasonPhrase(int status);

// True when a response with this status to this method never has a body.
bool StatusHasNoBody(int status);

}  // namespace quorvel::httpd

// response_head.cpp: extension header-block checks and reason phrases.
#include "webserver/response_head.h"

#include <array>
#include <charconv>

#include "webserver/http_text.h"

namespace quorvel::httpd {
namespace {

// Reads a header block line by line and accepts or refuses it as a whole. ParseHeaderBlock cuts
// the block at its CRLFs, checks each name and line by character tables and ranges, passes the
// name and the trimmed value to ReadLine for the facts about framing, and copies the line as it
// was sent into the result. ParseStatusText works apart from it and shares only the IsFieldText
// check. The functions keep no state but a constant table, so calls with separate outputs do not
// affect each other.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The characters of a token (a field name), by byte value: every response's header block is
// checked with it.
constexpr std::array<bool, 256> kTokenChars = [] {
  // The entries start as false, so a byte not set here, such as a space, a colon or one from 0x80
  // up, cannot be part of a name.
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// Where char is signed, a byte such as 0xE9 is negative, and without the cast it would index
// outside the 256 entries.
bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

// Field values and status texts: no control characters but the tab.
bool IsFieldText(std::string_view text) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Returns false only for a Content-Length that is no plain decimal number or contradicts an
// earlier one; other names pass unread.
bool ReadLine(std::string_view name, std::string_view value, HeaderBlockInfo* info) {
  if (EqualsIgnoreCase(name, "Content-Length")) {
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // from_chars takes no sign or leading space and reports overflow beyond 64 bits. The end test
    // refuses a rest: "12x" stops at the x.
    if (ec != std::errc() || end != value.data() + value.size()) return false;
    // A repeated length is accepted when equal; 5 followed by 6 is refused.
    if (info->content_length && *info->content_length != length) return false;
    info->content_length = length;
  } else if (EqualsIgnoreCase(name, "Connection")) {
    // Once set it stays set: a later Connection line with another value does not clear it.
    info->connectionClose = info->connectionClose || EqualsIgnoreCase(value, "close");
  } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
    info->transferEncoding = true;
  }
  return true;
}

}  // namespace

// The result is reset first and then filled line by line, so after false it may hold the lines
// before the bad one; use it only after true.
bool ParseHeaderBlock(std::string_view block, HeaderBlockInfo* info) {
  *info = HeaderBlockInfo{};
  // Kept lines take no more room than they had in the block, so the appends below need no further
  // allocation.
  info->lines.reserve(block.size());
  size_t pos = 0;
  while (pos < block.size()) {
    const size_t lf = block.find('\n', pos);
    // The test for lf == pos comes before block[lf - 1], which at pos 0 would read in front of the
    // block.
    if (lf == std::string_view::npos || lf == pos || block[lf - 1] != '\r') return false;
    const std::string_view line = block.substr(pos, lf - 1 - pos);
    if (line.find('\r') != std::string_view::npos) return false;
    pos = lf + 1;
    if (line.empty()) {
      // The blank line ends the block; only more line ends may follow it.
      for (; pos < block.size(); pos += 2)
        if (block.compare(pos, 2, "\r\n") != 0) return false;
      return true;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!IsTokenChar(c)) return false;
    if (!IsFieldText(line)) return false;
    // The value is trimmed for reading only; the line stored below keeps its spacing.
    if (!ReadLine(name, Trim(line.substr(colon + 1)), info)) return false;
    info->lines.append(line);
    info->lines.append("\r\n");
  }
  return true;
}

// The outputs are written only after the last check, so a refused text leaves both untouched.
bool ParseStatusText(std::string_view text, int* code, std::string* statusLine) {
  if (text.empty()) text = "200 OK";
  if (text.size() < 3) return false;
  int value = 0;
  for (int i = 0; i < 3; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  // Three digits can still be too low: "099" gives 99. There is no upper limit but 999.
  if (value < 100) return false;
  if (text.size() > 3 && text[3] != ' ') return false;
  if (!IsFieldText(text)) return false;
  *code = value;
  statusLine->assign(text);
  // A status line has a space after the code even without a reason, so "302" becomes "302 ".
  if (text.size() == 3) statusLine->push_back(' ');
  return true;
}

// A status not listed gives an empty string, not null, so the result can be appended unchecked.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

bool StatusHasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace quorvel::httpd

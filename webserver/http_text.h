// http_text.h: ASCII case-blind comparison, dates in HTTP and access-log form, media types by
// file extension, byte ranges, and IPv4 addresses in dotted form.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::httpd {

// Compares ASCII letters without regard to case, as HTTP does for field names and tokens;
// other bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(time_t when);

// The three HTTP date forms; false when `text` is none of them.
bool ParseHttpDate(std::string_view text, time_t* when);

// The Date header value for the current second, cached per thread.
std::string_view CurrentHttpDate();

// "10/Oct/2000:13:55:36 +0000" (always UTC).
std::string LogDateText(time_t when);

// "192.168.0.1" for 0xC0A80001; every connection names both its ends this way, and the C
// library's formatting costs more than the rest of a small request's parsing.
std::string Ipv4Text(uint32_t address);

// "text/html" for "index.html"; "application/octet-stream" for what is not known.
std::string_view MediaTypeOf(std::string_view fileName);

// `length` bytes from `offset` of a representation.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

enum class RangeSet { kIgnored, kUnsatisfiable, kSatisfiable };

// Reads a Range field against a representation of `size` bytes. kIgnored for a unit other than
// bytes or a malformed set (the field is then to be ignored); else the satisfiable ranges, in the
// order asked and limited to the representation, in `ranges`, and kUnsatisfiable when none is.
RangeSet ParseByteRanges(std::string_view field, uint64_t size, std::vector<ByteRange>* ranges);

}  // namespace quorvel::httpd

// http_text.cpp: date formats, the media-type table and Range fields.
#include "webserver/http_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace quorvel::httpd {
namespace {

// Indexed by `tm_wday`, where Sunday is 0. Names from a table stay English whatever locale the
// process has set.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by `tm_mon`, where January is 0.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// 9999-12-31T23:59:59Z, the last instant a four-digit year can name.
constexpr time_t kLastHttpDate = 253402300799;

// A plain range test, so neither the locale nor a negative `char` matters; bytes above 0x7F come
// back unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The result is a view into the caller's text, empty when there is nothing but blanks.
std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads the digits that start `text` and drops them from it; false when there are none. A
// number too large for 64 bits reads as the largest one: no file is that long either way.
bool TakeNumber(std::string_view* text, uint64_t* value) {
  size_t n = 0;
  *value = 0;
  for (; n < text->size() && (*text)[n] >= '0' && (*text)[n] <= '9'; ++n) {
    // The test below asks whether another digit still fits: 1844674407370955161 followed by 5 is
    // exactly UINT64_MAX, while a 6 saturates. Once saturated the value stays so, and the loop
    // still consumes the remaining digits.
    const uint64_t digit = static_cast<uint64_t>((*text)[n] - '0');
    *value = *value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : *value * 10 + digit;
  }
  text->remove_prefix(n);
  return n > 0;
}

// One element of a range set, "a-b", "a-" or "-n", placed in a representation of `size` bytes:
// false when malformed; `range` left empty when it lies past the end.
bool ResolveOneRange(std::string_view text, uint64_t size, ByteRange* range) {
  *range = {};
  // `last` starts at the maximum so that "a-" needs no case of its own: the clamp to `size - 1`
  // below ends it at the last byte.
  uint64_t first = 0, last = UINT64_MAX;
  if (text.starts_with('-')) {
    text.remove_prefix(1);
    uint64_t suffix = 0;
    if (!TakeNumber(&text, &suffix) || !text.empty()) return false;
    // Of 1000 bytes, "-500" gives offset 500 and length 500, and "-2000" gives all 1000. "-0", or
    // any suffix of an empty representation, is well formed but leaves the range empty.
    if (suffix > 0 && size > 0) *range = {size - std::min(suffix, size), std::min(suffix, size)};
    return true;
  }
  if (!TakeNumber(&text, &first) || !text.starts_with('-')) return false;
  text.remove_prefix(1);
  // `TakeNumber` has to run before the second emptiness test, which then sees only what follows
  // the digits. "5-3" is malformed, not empty.
  if (!text.empty() && (!TakeNumber(&text, &last) || !text.empty() || last < first)) return false;
  // With 1000 bytes, "900-2000" becomes offset 900 and length 100. `first < size` also means that
  // `size` is not 0, so `size - 1` cannot wrap.
  if (first < size) *range = {first, std::min(last, size - 1) - first + 1};
  return true;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Equal sizes let the loop index both views with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string Ipv4Text(uint32_t address) {
  char text[16];
  char* end = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) *end++ = '.';
    end = std::to_chars(end, text + sizeof text, (address >> shift) & 0xFF).ptr;
  }
  return std::string(text, end);
}

std::string FormatHttpDate(time_t when) {
  struct tm tm {};
  gmtime_r(&when, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool ParseHttpDate(std::string_view text, time_t* when) {
  // `strptime` needs a terminated string, which a view does not promise.
  const std::string copy(text);
  static const char* const kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                       "%a %b %e %H:%M:%S %Y"};
  for (const char* form : kForms) {
    // Cleared for each form, so a form that fails halfway leaves no fields behind for the next
    // one.
    struct tm tm {};
    const char* end = strptime(copy.c_str(), form, &tm);
    // A form must match the text to its end; anything trailing rules it out.
    if (end == nullptr || *end != '\0') continue;
    // Fields out of range roll over: "23:59:60" on 31 Dec 9999 is in year 10000, which no form names.
    const time_t instant = timegm(&tm);
    if (instant > kLastHttpDate) return false;
    *when = instant;
    return true;
  }
  return false;
}

// The view points into this thread's cached string. A later call on the same thread may rewrite it
// once the second has changed, so copy the text to keep it longer.
std::string_view CurrentHttpDate() {
  thread_local time_t cachedSecond = 0;
  thread_local std::string cached;
  const time_t now = time(nullptr);
  if (now != cachedSecond) {
    cachedSecond = now;
    cached = FormatHttpDate(now);
  }
  return cached;
}

std::string LogDateText(time_t when) {
  struct tm tm {};
  gmtime_r(&when, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d +0000", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string_view MediaTypeOf(std::string_view fileName) {
  struct Entry {
    const char* extension;
    const char* type;
  };
  static const Entry kTypes[] = {
      {"html", "text/html"},         {"htm", "text/html"},          {"css", "text/css"},
      {"txt", "text/plain"},         {"xml", "text/xml"},           {"js", "text/javascript"},
      {"json", "application/json"},  {"wsdl", "text/xml"},          {"png", "image/png"},
      {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
      {"svg", "image/svg+xml"},      {"ico", "image/x-icon"},       {"webp", "image/webp"},
      {"pdf", "application/pdf"},    {"zip", "application/zip"},    {"gz", "application/gzip"},
      {"wasm", "application/wasm"},  {"mp4", "video/mp4"},          {"woff", "font/woff"},
      {"woff2", "font/woff2"},       {"csv", "text/csv"},
  };
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.rfind('/');
  // A dot before the last slash belongs to a folder name: "/a.b/noext" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view extension = fileName.substr(dot + 1);
  for (const Entry& e : kTypes)
    if (EqualsIgnoreCase(extension, e.extension)) return e.type;
  return "application/octet-stream";
}

RangeSet ParseByteRanges(std::string_view field, uint64_t size, std::vector<ByteRange>* ranges) {
  ranges->clear();
  const size_t equals = field.find('=');
  if (equals == std::string_view::npos || !EqualsIgnoreCase(field.substr(0, equals), "bytes"))
    return RangeSet::kIgnored;
  std::string_view set = field.substr(equals + 1);
  // Tells a set without elements, such as "bytes=,", which is ignored, from a well-formed one
  // whose ranges all lie past the end, which is unsatisfiable.
  bool any = false;
  while (!set.empty()) {
    const size_t comma = set.find(',');
    const std::string_view text = TrimSpaces(set.substr(0, comma));
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    if (text.empty()) continue;  // empty list elements are allowed
    ByteRange range;
    if (!ResolveOneRange(text, size, &range)) {
      // One malformed element voids the whole field, so ranges collected before it are dropped
      // too.
      ranges->clear();
      return RangeSet::kIgnored;
    }
    any = true;
    // Ranges past the end are skipped without failing the others: for 100 bytes, "0-9,200-" yields
    // just the first ten. Overlapping or repeated ranges are kept as asked.
    if (range.length > 0) ranges->push_back(range);
  }
  if (!any) return RangeSet::kIgnored;
  return ranges->empty() ? RangeSet::kUnsatisfiable : RangeSet::kSatisfiable;
}

}  // namespace quorvel::httpd

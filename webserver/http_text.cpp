// http_text.cpp: date formats and the media-type table.
#include "webserver/http_text.h"

#include <cstdio>

namespace quorvel::httpd {
namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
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
  const std::string copy(text);
  static const char* const kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                       "%a %b %e %H:%M:%S %Y"};
  for (const char* form : kForms) {
    struct tm tm {};
    const char* end = strptime(copy.c_str(), form, &tm);
    if (end == nullptr || *end != '\0') continue;
    *when = timegm(&tm);
    return true;
  }
  return false;
}

std::string_view CurrentHttpDate() {
  thread_local time_t cached_second = 0;
  thread_local std::string cached;
  const time_t now = time(nullptr);
  if (now != cached_second) {
    cached_second = now;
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

std::string_view MediaTypeOf(std::string_view file_name) {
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
  const size_t dot = file_name.rfind('.');
  const size_t slash = file_name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view extension = file_name.substr(dot + 1);
  for (const Entry& e : kTypes)
    if (EqualsIgnoreCase(extension, e.extension)) return e.type;
  return "application/octet-stream";
}

}  // namespace quorvel::httpd

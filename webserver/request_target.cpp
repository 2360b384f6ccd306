// request_target.cpp: request-target decoding and normalisation.
#include "webserver/request_target.h"

#include "webserver/http_text.h"

namespace quorvel::httpd {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one segment; an encoded separator, NUL or a broken escape is a syntax error.
bool DecodeSegment(std::string_view raw, std::string* out) {
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      const int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      if (c == '/') return false;
      i += 2;
    }
    if (c == '\0' || c == '\\') return false;
    out->push_back(c);
  }
  return true;
}

// Decodes and normalises `rawPath` into `path`: dot segments resolved, empty segments dropped.
// Segments are decoded one by one, so "%2e%2e" is a dot segment but "%252e" never becomes one.
TargetError NormalisePath(std::string_view rawPath, std::string* path) {
  std::vector<std::string> segments;
  std::string segment;
  size_t start = 1;
  const bool trailingSlash = rawPath.size() > 1 && rawPath.back() == '/';
  while (start <= rawPath.size()) {
    size_t end = rawPath.find('/', start);
    if (end == std::string_view::npos) end = rawPath.size();
    if (!DecodeSegment(rawPath.substr(start, end - start), &segment)) return TargetError::kBadSyntax;
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return TargetError::kEscapesRoot;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  path->clear();
  for (const std::string& s : segments) {
    *path += '/';
    *path += s;
  }
  if (path->empty() || (trailingSlash && !segments.empty())) *path += '/';
  return TargetError::kNone;
}

}  // namespace

size_t FindScriptPart(std::string_view path, const std::vector<std::string>& scriptMap) {
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    for (const std::string& ext : scriptMap) {
      if (segment.size() >= ext.size() && EqualsIgnoreCase(segment.substr(segment.size() - ext.size()), ext))
        return end;
    }
    start = end + 1;
  }
  return 0;
}

TargetError ParseRequestTarget(std::string_view target, const std::vector<std::string>& scriptMap,
                               RequestTarget* out) {
  // Absolute form ("http://host/path") is accepted by dropping the scheme and authority.
  if (target.size() > 7 && EqualsIgnoreCase(target.substr(0, 7), "http://")) {
    const size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (target.empty() || target[0] != '/') return TargetError::kBadSyntax;
  std::string_view rawPath = target;
  out->query.clear();
  if (const size_t q = target.find('?'); q != std::string_view::npos) {
    rawPath = target.substr(0, q);
    out->query.assign(target.substr(q + 1));
  }
  if (rawPath.find('#') != std::string_view::npos) return TargetError::kBadSyntax;

  // Most paths need neither decoding nor normalising; they are taken as they are.
  if (rawPath.find_first_of(std::string_view("%\\\0", 3)) == std::string_view::npos &&
      rawPath.find("//") == std::string_view::npos && rawPath.find("/.") == std::string_view::npos) {
    out->path.assign(rawPath);
    out->scriptLength = FindScriptPart(out->path, scriptMap);
    return TargetError::kNone;
  }

  const TargetError error = NormalisePath(rawPath, &out->path);
  if (error != TargetError::kNone) return error;
  out->scriptLength = FindScriptPart(out->path, scriptMap);
  return TargetError::kNone;
}

}  // namespace quorvel::httpd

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

// Decodes and normalises `raw_path` into `path`: dot segments resolved, empty segments dropped.
// Segments are decoded one by one, so "%2e%2e" is a dot segment but "%252e" never becomes one.
TargetError NormalisePath(std::string_view raw_path, std::string* path) {
  std::vector<std::string> segments;
  std::string segment;
  size_t start = 1;
  const bool trailing_slash = raw_path.size() > 1 && raw_path.back() == '/';
  while (start <= raw_path.size()) {
    size_t end = raw_path.find('/', start);
    if (end == std::string_view::npos) end = raw_path.size();
    if (!DecodeSegment(raw_path.substr(start, end - start), &segment)) return TargetError::kBadSyntax;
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
  if (path->empty() || (trailing_slash && !segments.empty())) *path += '/';
  return TargetError::kNone;
}

}  // namespace

size_t FindScriptPart(std::string_view path, const std::vector<std::string>& script_map) {
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    for (const std::string& ext : script_map) {
      if (segment.size() >= ext.size() && EqualsIgnoreCase(segment.substr(segment.size() - ext.size()), ext))
        return end;
    }
    start = end + 1;
  }
  return 0;
}

TargetError ParseRequestTarget(std::string_view target, const std::vector<std::string>& script_map,
                               RequestTarget* out) {
  // Absolute form ("http://host/path") is accepted by dropping the scheme and authority.
  if (target.size() > 7 && EqualsIgnoreCase(target.substr(0, 7), "http://")) {
    const size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (target.empty() || target[0] != '/') return TargetError::kBadSyntax;
  std::string_view raw_path = target;
  out->query.clear();
  if (const size_t q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    out->query.assign(target.substr(q + 1));
  }
  if (raw_path.find('#') != std::string_view::npos) return TargetError::kBadSyntax;

  // Most paths need neither decoding nor normalising; they are taken as they are.
  if (raw_path.find_first_of(std::string_view("%\\\0", 3)) == std::string_view::npos &&
      raw_path.find("//") == std::string_view::npos && raw_path.find("/.") == std::string_view::npos) {
    out->path.assign(raw_path);
    out->script_length = FindScriptPart(out->path, script_map);
    return TargetError::kNone;
  }

  const TargetError error = NormalisePath(raw_path, &out->path);
  if (error != TargetError::kNone) return error;
  out->script_length = FindScriptPart(out->path, script_map);
  return TargetError::kNone;
}

}  // namespace quorvel::httpd

// shellPath.cpp: lexical canonicalisation and last-component stripping.
#include "platform/win32/shell_path.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/last_error.h"

namespace {

// Resolves paths by their text alone and cuts wide paths down to their last component.
// Canonicalisation splits the path at "/", keeps surviving segments on a stack that ".." pops, and
// joins them again; the exported function around it checks arguments and lengths. Stripping works
// in place instead and needs no second buffer.
std::string Canonical(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  const bool trailingSlash = path.size() > 1 && path.back() == '/';
  std::vector<std::string_view> segments;
  size_t start = 0;
  // With "<=" the empty piece after a final "/" is visited too, and ignored like other empty
  // segments.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '/';
    result += segments[i];
  }
  if (segments.empty()) return absolute ? "/" : ".";
  if (trailingSlash) result += '/';
  return result;
}

}  // namespace

BOOL PathCanonicalizeA(LPSTR pszBuf, LPCSTR pszPath) {
  if (!pszBuf || !pszPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t length = strnlen(pszPath, MAX_PATH);
  if (length >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  const std::string result = Canonical({pszPath, length});
  if (result.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // The result was built in its own string, so the output buffer may be the input path itself.
  std::memcpy(pszBuf, result.c_str(), result.size() + 1);
  return TRUE;
}

void PathStripPathW(LPWSTR pszPath) {
  if (!pszPath) return;
  size_t length = 0;
  while (pszPath[length] != 0) ++length;
  // A trailing "/" belongs to the last component.
  const size_t searchEnd = length > 0 && pszPath[length - 1] == u'/' ? length - 1 : length;
  size_t componentStart = 0;
  for (size_t i = 0; i < searchEnd; ++i) {
    if (pszPath[i] == u'/') componentStart = i + 1;
  }
  if (componentStart == 0) return;
  // Source and target overlap, hence memmove. For "/a/b/" the component starts at 3 and 5 - 3 + 1
  // = 3 units move: "b/" and the NUL.
  std::memmove(pszPath, pszPath + componentStart, (length - componentStart + 1) * sizeof(WCHAR));
}

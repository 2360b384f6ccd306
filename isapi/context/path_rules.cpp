// path_rules.cpp: the path tests the host applies to request and library paths.
#include "isapi/context/path_rules.h"

#include <cstring>

#include "isapi/base/ascii_case.h"

namespace quorvel {
namespace {

bool EndsScriptName(char c) { return c == '\0' || c == '/' || c == '\\' || c == '?' || c == '#'; }

}  // namespace

BOOL IsAbsolutePath(LPCSTR path) {
  if (path == nullptr) return FALSE;
  const size_t length = std::strlen(path);
  if (length < 2) return FALSE;
  const char* rest = path[0] == '"' ? path + 1 : path;
  return rest[0] == '/' ? TRUE : FALSE;
}

size_t ScriptPathLength(std::string_view path) {
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '.') {
      ++i;
      continue;
    }
    const std::string_view extension = path.substr(i + 1, 3);
    if (EqualsIgnoringAsciiCase(extension, "dll") || EqualsIgnoringAsciiCase(extension, "srf")) {
      const size_t after = i + 4;
      if (EndsScriptName(after < path.size() ? path[after] : '\0')) return after;
      i = after;  // the scan goes on from the character after the extension
      continue;
    }
    ++i;
  }
  return path.size();
}

}  // namespace quorvel

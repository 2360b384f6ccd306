// request_target_fuzzer.cpp: arbitrary bytes as a request target. A target that is accepted
// must come out as a clean site path (rooted, no empty, "." or ".." segment, no NUL or "\"),
// with a script part that ends a segment in a mapped extension, and decoding it again must
// change nothing when it holds nothing that decodes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webserver/http_text.h"
#include "webserver/request_target.h"

namespace quorvel::httpd {
namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

bool IsCleanPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find(std::string_view("\0", 1)) != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return false;
  for (size_t start = 1; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

bool EndsInMappedExtension(std::string_view script, const std::vector<std::string>& scriptMap) {
  for (const std::string& ext : scriptMap)
    if (script.size() >= ext.size() && EqualsIgnoreCase(script.substr(script.size() - ext.size()), ext)) return true;
  return false;
}

}  // namespace
}  // namespace quorvel::httpd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::httpd;
  static const std::vector<std::string> kScriptMap = {".dll", ".srf"};
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  RequestTarget parsed;
  if (ParseRequestTarget(target, kScriptMap, &parsed) != TargetError::kNone) return 0;
  Check(IsCleanPath(parsed.path));
  if (parsed.isScript()) {
    Check(parsed.scriptLength <= parsed.path.size());
    Check(parsed.scriptLength == parsed.path.size() || parsed.path[parsed.scriptLength] == '/');
    Check(EndsInMappedExtension(parsed.scriptName(), kScriptMap));
  }
  Check(FindScriptPart(parsed.path, kScriptMap) == parsed.scriptLength);

  if (parsed.path.find_first_of("%?#") != std::string::npos) return 0;
  RequestTarget again;
  Check(ParseRequestTarget(parsed.path, kScriptMap, &again) == TargetError::kNone);
  Check(again.path == parsed.path && again.scriptLength == parsed.scriptLength && again.query.empty());
  return 0;
}

// request_target.h: turns a request target into the decoded, normalised site path, the raw
// query and, for script paths, the script part. Pure text work; no file is looked at.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::httpd {

struct RequestTarget {
  std::string path;         // decoded and normalised, always beginning with "/"
  std::string query;        // raw text after the first "?", never decoded
  size_t scriptLength = 0;  // 0: static file; else path.substr(0, scriptLength) is the script
  bool isScript() const { return scriptLength != 0; }
  std::string_view scriptName() const { return std::string_view(path).substr(0, scriptLength); }
};

enum class TargetError {
  kNone,
  kBadSyntax,      // not origin-form, bad percent escape, NUL, encoded "/" or "\"
  kEscapesRoot,    // dot segments climb above the root
};

// Splits and decodes `target`. `scriptMap` holds extensions such as ".dll", matched without
// regard to ASCII case at the end of a whole segment.
TargetError ParseRequestTarget(std::string_view target, const std::vector<std::string>& scriptMap,
                               RequestTarget* out);

// Length of the script part of the normalised `path`, 0 when no segment ends in a mapped extension.
size_t FindScriptPart(std::string_view path, const std::vector<std::string>& scriptMap);

}  // namespace quorvel::httpd

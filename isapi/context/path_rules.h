// path_rules.h: the path tests the host applies to request and library paths.
#pragma once
#include <cstddef>
#include <string_view>

#include "platform/win32/types.h"

namespace quorvel {

// TRUE when `path` (after one optional leading double quote) begins with "/"; a path that
// is empty or one character long never is.
BOOL IsAbsolutePath(LPCSTR path);

// The length of the script-file part of a translated path: the path is cut right after the
// first ".dll" or ".srf" (ASCII case ignored) that is followed by the end, "/", "\", "?" or
// "#"; without such an extension the whole path is the script path.
size_t ScriptPathLength(std::string_view translatedPath);

}  // namespace quorvel

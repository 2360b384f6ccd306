// shellPath.h: lexical path helpers with "/" as the separator.
#pragma once
#include "platform/win32/types.h"

// Writes `pszPath` with "." and ".." segments resolved and repeated "/" collapsed into
// `pszBuf` (MAX_PATH characters). Purely lexical: no file is looked at, and ".." never
// climbs above the start ("/" for an absolute path). A trailing "/" is kept. A relative
// path that resolves to nothing gives ".", an absolute one "/". FALSE for NULL arguments
// (ERROR_INVALID_PARAMETER) or a path or result of MAX_PATH characters or more
// (ERROR_FILENAME_EXCED_RANGE).
BOOL PathCanonicalizeA(LPSTR pszBuf, LPCSTR pszPath);

// Keeps only the last component of the path, in place: "/a/b/c.dll" -> "c.dll",
// "/a/b/" -> "b/". A path without "/" is unchanged.
void PathStripPathW(LPWSTR pszPath);

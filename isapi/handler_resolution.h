// handler_resolution.h: how a request path names its handler: the "Handler=" query
// parameter of a ".dll" request, the handler tag scanned from a ".srf" stencil file, the
// split of a tag into library path and handler name, the resolution of a relative library
// path against the script file's directory, and the conversion of paths for the file functions.
#pragma once
#include <cstddef>
#include <string>

#include "platform/win32/types.h"
#include "shared/http_server_context.h"

namespace quorvel {

constexpr size_t kHandlerNameSize = 65;      // 64 characters and the NUL
constexpr size_t kLibraryPathSize = 260;     // 259 characters and the NUL
constexpr size_t kScriptPathSize = 325;      // a ".dll" script path of at most 324 characters
constexpr size_t kHandlerTagSize = 326;      // a tag value of at most 325 characters
constexpr size_t kStencilReadUnit = 4096;    // bytes read from a stencil file at a time

// A path in the thread's ANSI code page as the UTF-16 text the file functions take; raises
// CHResultException when it cannot be converted.
std::u16string WidePath(LPCSTR path);

// TRUE when `path` ends in `extension` (".srf", ".dll"), ASCII case ignored; a path shorter
// than the extension never does.
bool HasScriptExtension(LPCSTR path, LPCSTR extension);

// The handler name of a ".dll" request: the value of a "Handler=" that starts the query or
// follows "&" (only the first occurrence counts), else "Default". 500/19 when the name is
// longer than 64 characters; 0 otherwise.
DWORD HandlerNameFromQuery(LPCSTR query, char (&name)[kHandlerNameSize]);

// The same rule for a forwarded ".dll" URL: a value ended by "&" is cut to 64 characters,
// one that runs to the end of the query and is longer gives 500.
DWORD ForwardHandlerName(LPCSTR query, char (&name)[kHandlerNameSize]);

// Scans the stencil file for its first complete "handler" tag and stores the value in
// `out` (kHandlerTagSize characters). A packed status: 0, 404, 401 or 500 with a sub-code.
DWORD ReadHandlerTag(LPCSTR path, char* out);

// Splits a tag value into library path and handler name. The capacities go in as buffer
// sizes and come out as the lengths copied (or the sizes needed when FALSE).
BOOL SplitHandlerTag(LPCSTR value, char* libraryPath, DWORD* libraryCapacity, char* handlerName,
                     DWORD* handlerCapacity);

// Joins a relative library path to the directory of the context's script file and
// resolves "." and ".."; `out` holds kLibraryPathSize characters.
BOOL ResolveLibraryPath(IHttpServerContext* context, LPCSTR libraryPath, char* out);

}  // namespace quorvel

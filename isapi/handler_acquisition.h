// handler_acquisition.h: the checks of handler acquisition (handler_acquisition.inl) that need
// no template: whether a cached stencil's file changed, and the kind of a forwarded script.
#pragma once
#include "platform/win32/types.h"
#include "shared/stencil_record.h"

namespace quorvel {

// True when a cached stencil's file has been rewritten since the stencil was parsed, or
// can no longer be read. A stencil checked within the last second, or parsed without a file
// time, is taken as it is; otherwise its check time becomes now.
bool StencilFileChanged(StencilRecord* record, LPCSTR path);

enum class ForwardedScript { kUnreadable, kOther, kStencil, kLibrary };
// The kind of a forwarded script by the extension after its last ".", found stepping
// through the path with `codePage`.
ForwardedScript ForwardedScriptKind(LPCSTR path, WORD codePage);

}  // namespace quorvel

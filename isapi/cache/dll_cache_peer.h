// dll_cache_peer.h: CDllCachePeer, the handler-library cache's policy for what happens
// right after a library is loaded (resolve the exports, initialise it) and right before an
// idle library is unloaded (uninitialise it).
#pragma once
#include "shared/dll_cache.h"

namespace quorvel {

class CDllCachePeer {
 public:
  // Resolves the exports into `info` and calls the optional initialise export; FALSE when
  // the library lacks the handler lookup.
  static BOOL OnModuleLoaded(HINSTANCE module, DllCachePeerInfo* info);
  // Calls the optional uninitialise export; whatever it throws is swallowed.
  static void OnModuleUnloading(DllCachePeerInfo* info);
};

}  // namespace quorvel

// page_cache_peer.h: CPageCachePeer, what a page-cache entry keeps besides its body file:
// the header block and status text the handler sent, copied from the recording, and the
// body file's open handle and length.
#pragma once
#include <string>

#include "platform/win32/types.h"

namespace quorvel {

class CPageCachePeer {
 public:
  struct PeerInfo {
    std::string strHeader;
    std::string strStatus;
  };

  // FALSE when the strings cannot be copied; a NULL source gives empty strings.
  static BOOL CopyPeerInfo(const PeerInfo* from, PeerInfo* to) {
    try {
      to->strHeader = from ? from->strHeader : std::string();
      to->strStatus = from ? from->strStatus : std::string();
    } catch (...) {
      return FALSE;
    }
    return TRUE;
  }
};

// A page-cache entry's own part: the peer information and the body file held open from the
// store on, so that a hit sends from it without opening or examining the file again.
template <class Peer>
struct CCacheDataPeerPart {
  typename Peer::PeerInfo peerInfo;
  HANDLE body = nullptr;
  ULONGLONG bodyBytes = 0;
};

}  // namespace quorvel

// head_checks.cpp: the statuses of refused and parsed request heads.
#include "webserver/head_checks.h"

#include <algorithm>
#include <cctype>

namespace quorvel::httpd {

// The URL flag is tested before the fault, so a head whose URL is too long gets 414 whatever the
// parser stopped at.
int RefusedHeadStatus(const RequestHead& head, HeadFault fault, std::string_view unparsed, size_t maxUrlBytes) {
  if (head.urlTooLong) return 414;
  switch (fault) {
    case HeadFault::kHeaderLimit: {
      if (head.hasRequestLine) return 431;
      // A request line alone over the URL limit is a long URL, not a large head.
      const size_t lineEnd = unparsed.find('\n');
      // Compares the whole line up to the newline, method and version included. With a limit of
      // 16, 17 bytes without a newline give 414, while 16 bytes and then a newline give 431.
      return (lineEnd == std::string_view::npos ? unparsed.size() : lineEnd) > maxUrlBytes ? 414 : 431;
    }
    case HeadFault::kBodyLimit: return 413;
    case HeadFault::kBadVersion: return HasWellFormedVersion(unparsed) ? 505 : 400;
    case HeadFault::kMalformed: break;
  }
  return 400;
}

bool HasWellFormedVersion(std::string_view unparsed) {
  const size_t lineEnd = unparsed.find("\r\n");
  // The version takes the last 8 bytes and something must precede it; this bound also keeps
  // `lineEnd - 8` below from wrapping.
  if (lineEnd == std::string_view::npos || lineEnd < 9) return false;
  const std::string_view line = unparsed.substr(0, lineEnd);
  if (std::count(line.begin(), line.end(), ' ') != 2) return false;  // method, target, version
  const std::string_view v = line.substr(lineEnd - 8, 8);
  return v.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(v[5])) && v[6] == '.' &&
         std::isdigit(static_cast<unsigned char>(v[7]));
}

int ParsedHeadStatus(const RequestHead& head) {
  // The version is major times ten plus minor, so 11 is HTTP/1.1. The first failing check decides
  // the answer.
  if (head.version != 10 && head.version != 11) return 505;
  if (head.badTransferCoding) return 501;
  if ((head.version == 11 && !head.hasHost) || head.duplicateHost) return 400;
  return 0;
}

bool HeadTooLarge(const RequestHead& head, size_t headBytes, size_t maxHeadBytes) {
  // `headBytes` has to count the target too, or the unsigned subtraction would wrap.
  return head.hasRequestLine && headBytes - head.target.size() > maxHeadBytes;
}

}  // namespace quorvel::httpd

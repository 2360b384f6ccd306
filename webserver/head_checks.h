// head_checks.h: the verdicts on a request head that depend only on the head, the bytes the
// parser stopped at and the server's limits: the status that answers a head the parser
// refused, and the checks of a parsed head before its request is served.
#pragma once
#include <cstddef>
#include <string_view>

#include "webserver/request_head.h"

namespace quorvel::httpd {

// Why the parser refused a head, as far as the answer depends on it.
enum class HeadFault { kHeaderLimit, kBodyLimit, kBadVersion, kMalformed };

// 414, 431, 413, 505 or 400 for a head refused with `fault`; `unparsed` is the input from
// where the parser stopped.
int RefusedHeadStatus(const RequestHead& head, HeadFault fault, std::string_view unparsed, size_t maxUrlBytes);

// True when `unparsed` starts with a well-formed request line whose "HTTP/<digit>.<digit>"
// this server just does not speak.
bool HasWellFormedVersion(std::string_view unparsed);

// 505, 501 or 400 for a parsed head that is not served, else 0.
int ParsedHeadStatus(const RequestHead& head);

// The parser's limit covers URL and head together, within one read; the head alone, of
// `headBytes` so far, has its own limit, whatever reads it came in.
bool HeadTooLarge(const RequestHead& head, size_t headBytes, size_t maxHeadBytes);

}  // namespace quorvel::httpd

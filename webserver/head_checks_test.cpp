// head_checks_test.cpp: the statuses that answer refused and parsed request heads.
#include "webserver/head_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::httpd {
namespace {

// The target matters only to the size test, so the other callers leave it at its default.
RequestHead HeadWith(bool hasRequestLine, bool urlTooLong, const std::string& target = "/") {
  RequestHead head;
  head.hasRequestLine = hasRequestLine;
  head.urlTooLong = urlTooLong;
  head.target = target;
  return head;
}

// Each row pairs a fault with the bytes the parser stopped at. The rows with `hasRequestLine`
// false and `kHeaderLimit` are the ones where the length of the first line chooses between 414 and
// 431.
TEST(HeadChecks, RefusedHeads) {
  // Small enough for short literals to fall on both sides: "GET / HTTP/1.1" with its CR is 15
  // bytes and passes, while `longLine` measures 35 up to its newline and does not.
  constexpr size_t kMaxUrl = 16;
  const std::string longLine = "GET /" + std::string(20, 'a') + " HTTP/1.1\r\n";
  struct Case {
    const char* what;
    RequestHead head;
    HeadFault fault;
    // Owned by the row, so the view passed to the function stays valid during the call.
    std::string unparsed;
    int status;
  } cases[] = {
      {"target over the URL limit", HeadWith(false, true), HeadFault::kMalformed, "", 414},
      {"URL limit wins over any fault", HeadWith(true, true), HeadFault::kHeaderLimit, "", 414},
      {"fields over the limit", HeadWith(true, false), HeadFault::kHeaderLimit, "X: y\r\n", 431},
      {"request line alone too long", HeadWith(false, false), HeadFault::kHeaderLimit, longLine, 414},
      {"unended request line too long", HeadWith(false, false), HeadFault::kHeaderLimit, std::string(17, 'G'), 414},
      {"short line, large head", HeadWith(false, false), HeadFault::kHeaderLimit, "GET / HTTP/1.1\r\nX: y", 431},
      {"line at the limit exactly", HeadWith(false, false), HeadFault::kHeaderLimit, std::string(16, 'G') + "\n", 431},
      {"body over the limit", HeadWith(true, false), HeadFault::kBodyLimit, "", 413},
      {"version we do not speak", HeadWith(false, false), HeadFault::kBadVersion, "GET / HTTP/2.0\r\n", 505},
      {"malformed version", HeadWith(false, false), HeadFault::kBadVersion, "GET / HTTP/x.0\r\n", 400},
      {"anything else", HeadWith(false, false), HeadFault::kMalformed, "GET / HTTP/1.1\r\n", 400},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RefusedHeadStatus(c.head, c.fault, c.unparsed, kMaxUrl), c.status) << c.what;
}

// Only the form counts here, so HTTP/1.1 passes like HTTP/2.0. "GET / HTTP/20" fails because its
// last eight bytes are " HTTP/20", with a space where the H should be, and "G HTTP/2" fails
// because its 8 bytes are below the minimum of 9.
TEST(HeadChecks, WellFormedVersions) {
  struct Case {
    const char* unparsed;
    bool wellFormed;
  } cases[] = {
      {"GET / HTTP/2.0\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"PUT /a/b?c HTTP/9.9\r\n", true},
      {"GET / HTTP/2.0", false},         // the line has not ended
      {"GET / HTTP/2.0\n", false},       // bare LF
      {"GET /a b HTTP/2.0\r\n", false},  // three spaces
      {"GET / HTTP/20\r\n", false},
      {"GET / HTTP/2.x\r\n", false},
      {"GET / http/2.0\r\n", false},
      {"G HTTP/2\r\n", false},           // shorter than any request line with a version
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasWellFormedVersion(c.unparsed), c.wellFormed) << c.unparsed;
}

// Rows with several defects at once pin the order of the checks: version 12 with a duplicate Host
// and a bad coding must give 505, and a bad coding without Host must give 501. Reordering the
// checks in the function would break these rows.
TEST(HeadChecks, ParsedHeads) {
  struct Case {
    const char* what;
    unsigned version;
    bool hasHost, duplicateHost, badTransferCoding;
    int status;
  } cases[] = {
      {"HTTP/1.1 with Host", 11, true, false, false, 0},
      {"HTTP/1.0 without Host", 10, false, false, false, 0},
      {"HTTP/1.1 without Host", 11, false, false, false, 400},
      {"two Host fields", 10, true, true, false, 400},
      {"unknown transfer coding", 11, true, false, true, 501},
      {"coding checked before Host", 11, false, false, true, 501},
      {"HTTP/0.9", 9, true, false, false, 505},
      {"version checked first", 12, false, true, true, 505},
  };
  for (const Case& c : cases) {
    // A new head for each row, so no flag carries over from the row before.
    RequestHead head;
    head.version = c.version;
    head.hasHost = c.hasHost;
    head.duplicateHost = c.duplicateHost;
    head.badTransferCoding = c.badTransferCoding;
    EXPECT_EQ(ParsedHeadStatus(head), c.status) << c.what;
  }
}

// The target's 100 bytes are subtracted first: 150 bytes leave 50, which is exactly the limit and
// still allowed, and 151 leave 51, which is over.
TEST(HeadChecks, HeadSizeLeavesTheTargetOut) {
  const RequestHead head = HeadWith(true, false, std::string(100, 'a'));
  EXPECT_FALSE(HeadTooLarge(head, 150, 50));
  EXPECT_TRUE(HeadTooLarge(head, 151, 50));
  EXPECT_FALSE(HeadTooLarge(HeadWith(false, false), 1000, 50)) << "no request line yet: the parser's limit applies";
}

}  // namespace
}  // namespace quorvel::httpd

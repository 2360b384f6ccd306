// http_text_test.cpp: case-blind comparison, HTTP dates and media types.
#include "webserver/http_text.h"

#include <gtest/gtest.h>

namespace quorvel::httpd {
namespace {

// The last two rows guard against folding by flipping bit 0x20: '[' and '{' differ by just that
// bit, as do 0xC4 and 0xE4, yet none of them is an ASCII letter.
TEST(HttpText, EqualsIgnoreCase) {
  struct Case { const char* a; const char* b; bool equal; } cases[] = {
      {"Content-Length", "content-length", true}, {"CHUNKED", "chunked", true}, {"", "", true},
      {"chunked", "chunke", false}, {"a[", "A{", false}, {"\xC4", "\xE4", false}};
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}

// All three forms must name the same instant. The year 9999 rows sit on both sides of the last
// accepted second.
TEST(HttpText, Dates) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    time_t when = 0;
    ASSERT_TRUE(ParseHttpDate(text, &when)) << text;
    EXPECT_EQ(when, 784111777) << text;
  }
  time_t when = 0;
  EXPECT_FALSE(ParseHttpDate("yesterday", &when));
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing", &when));
  ASSERT_TRUE(ParseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT", &when));
  EXPECT_EQ(FormatHttpDate(when), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_FALSE(ParseHttpDate("Fri, 31 Dec 9999 23:59:60 GMT", &when)) << "rolls over into year 10000";
  EXPECT_EQ(LogDateText(784111777), "06/Nov/1994:08:49:37 +0000");
}

// Covers the longest text, which fills 15 of the buffer's 16 characters, and zero bytes, which
// must print as "0" rather than vanish.
TEST(HttpText, Ipv4Addresses) {
  const struct {
    uint32_t address;
    const char* text;
  } cases[] = {{0x00000000, "0.0.0.0"},       {0x7F000001, "127.0.0.1"},     {0xC0A80A64, "192.168.10.100"},
               {0xFFFFFFFF, "255.255.255.255"}, {0x0A00FF09, "10.0.255.9"}};
  for (const auto& c : cases) EXPECT_EQ(Ipv4Text(c.address), c.text);
}

TEST(HttpText, MediaTypes) {
  EXPECT_EQ(MediaTypeOf("/a/index.HTML"), "text/html");
  EXPECT_EQ(MediaTypeOf("/a/s.css"), "text/css");
  // The only dot is in the folder name, so it must not be taken for the start of an extension.
  EXPECT_EQ(MediaTypeOf("/a.b/noext"), "application/octet-stream");
  EXPECT_EQ(MediaTypeOf("/x.png"), "image/png");
}

}  // namespace
}  // namespace quorvel::httpd

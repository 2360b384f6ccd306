// response_head_test.cpp: checks of the header blocks and status texts extensions send.
#include "webserver/response_head.h"

#include <gtest/gtest.h>

namespace quorvel::httpd {
namespace {

// Feeds tables of literal texts to the two parsers and compares the verdicts, then checks what an
// accepted text yields: the framing fields and stored lines of a header block, the code and status
// line of a status text. The tests share no state, and each case has its own output objects.
TEST(ResponseHead, HeaderBlocks) {
  struct Case {
    const char* block;
    bool valid;
  } cases[] = {
      {"", true},
      {"\r\n", true},
      {"Content-Type: text/html\r\n", true},
      {"Content-Type: text/html\r\nX-A: 1\r\n\r\n", true},
      {"Content-Type: text/html", false},       // no line end
      {"X-A: 1\nX-B: 2\r\n", false},            // bare LF
      {"X-A: 1\rX-B: 2\r\n", false},            // bare CR
      {"no colon\r\n", false},
      {": no name\r\n", false},
      {"Bad Name: x\r\n", false},
      {"X-A: 1\r\n\r\nbody", false},            // text after the blank line
      {"X-A: 1\r\n\r\n\r\n", true},
      {"\r\n\r\n", true},
      {"X-A: 1\r\n\r\n\r", false},
      {"X-A: a\x01b\r\n", false},
      {"Content-Length: 12x\r\n", false},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", false},
  };
  for (const Case& c : cases) {
    HeaderBlockInfo info;
    EXPECT_EQ(ParseHeaderBlock(c.block, &info), c.valid) << c.block;
  }
}

TEST(ResponseHead, ReadsFramingLines) {
  HeaderBlockInfo info;
  // Lower-case name, padded value and "Close" in one block: names and the close value must match
  // in any case, and 42 must be read without its spaces.
  ASSERT_TRUE(ParseHeaderBlock("content-length:  42 \r\nConnection: Close\r\nX-Other: y\r\n\r\n", &info));
  EXPECT_EQ(info.content_length, 42u);
  EXPECT_TRUE(info.connectionClose);
  EXPECT_FALSE(info.transferEncoding);
  // The padding is still there and the final blank line is gone.
  EXPECT_EQ(info.lines, "content-length:  42 \r\nConnection: Close\r\nX-Other: y\r\n");
}

TEST(ResponseHead, StatusTexts) {
  struct Case {
    const char* text;
    bool valid;
    int code;
    const char* line;
  } cases[] = {
      {"", true, 200, "200 OK"},       {"404 Not Found", true, 404, "404 Not Found"},
      {"500 ", true, 500, "500 "},     {"302", true, 302, "302 "},
      {"20x OK", false, 0, ""},        {"200OK", false, 0, ""},
      {"200 OK\r\nX: y", false, 0, ""}, {"099 Low", false, 0, ""},
  };
  // An empty text must come out as the full "200 OK", and a lone "302" with the space added.
  for (const Case& c : cases) {
    int code = 0;
    std::string line;
    EXPECT_EQ(ParseStatusText(c.text, &code, &line), c.valid) << c.text;
    // A refused text sets no outputs, so there is nothing more to compare.
    if (!c.valid) continue;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(line, c.line);
  }
}

}  // namespace
}  // namespace quorvel::httpd

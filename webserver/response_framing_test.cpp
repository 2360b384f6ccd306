// response_framing_test.cpp: the heads and body framing of extensions' responses, for each
// kind of request and header block.
#include "webserver/response_framing.h"

#include <gtest/gtest.h>

#include <vector>

#include "webserver/server_options.h"

namespace quorvel::httpd {
namespace {

using Mode = ResponseFraming::Mode;

// Runs the framing as a connection would: build it for a kind of request, ask for the head, pass
// body pieces through, then read the end marker and whether the connection must close. Tables pair
// each request and header block with the exact bytes expected. The date is fixed because the head
// is compared as a whole string. File parts, HEAD requests and a forced close have tests of their
// own.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

struct Request {
  unsigned version;
  bool isHead;
  bool clientKeepAlive;
};
constexpr Request kGet11{11, false, true};
constexpr Request kGet11Close{11, false, false};
constexpr Request kGet10KeepAlive{10, false, true};
constexpr Request kHead11{11, true, true};

// Parses header lines as an extension would give them. A parse failure is reported with the text
// but does not stop the test, which goes on with whatever the block then holds.
HeaderBlockInfo Block(const char* lines) {
  HeaderBlockInfo block;
  EXPECT_TRUE(ParseHeaderBlock(lines, &block)) << lines;
  return block;
}

// The part of the head that is the same in each case, up to the Date line. It takes the server
// name from kServerSoftware, so the table does not depend on its text; the test below spells it
// out.
std::string HeadStart(const char* statusLine) {
  return std::string("HTTP/1.1 ") + statusLine + "\r\nServer: " + kServerSoftware + "\r\nDate: " +
         std::string(kDate) + "\r\n";
}

// Pins the whole head literally, with the extension's lines between the server's own and the
// framing line. HTTP/1.1 keeps connections by default, so no Connection line is expected.
TEST(ResponseFraming, WritesTheServersOwnHeadLines) {
  ResponseFraming framing(11, false, true);
  EXPECT_EQ(framing.Head(404, "404 Not Found", Block("X-A: 1\r\n"), true, kDate),
            "HTTP/1.1 404 Not Found\r\nServer: quorvel-httpd/1.0.0\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "X-A: 1\r\nTransfer-Encoding: chunked\r\n\r\n");
}

TEST(ResponseFraming, FramesTheBodyAsTheHeadSays) {
  // Long enough for a two-digit chunk size: 255 is written "ff". With "abc" before it the body
  // count is 3 + 255 = 258, and the empty piece between them adds neither bytes nor a chunk.
  const std::string x255(255, 'x');
  // In the case with Content-Length 5, "abc" leaves 2, "defg" is cut to "de" and "h" is dropped,
  // so `framed` is "abcde" and `bodyBytes` 5.
  struct Case {
    const char* what;
    Request request;
    int status;
    const char* lines;
    bool keepAsked;
    Mode mode;
    std::string headRest;   // the head after its Date line
    std::vector<std::string> pieces;
    std::string framed;     // all the pieces as sent
    std::string_view end;
    bool mustClose;
    uint64_t bodyBytes;
  } cases[] = {
      {"chunks for HTTP/1.1 without a length", kGet11, 200, "", true, Mode::kChunked,
       "Transfer-Encoding: chunked\r\n\r\n", {"abc", "", x255}, "3\r\nabc\r\nff\r\n" + x255 + "\r\n",
       "0\r\n\r\n", false, 258},
      {"the close ends the body when the extension lets the connection go", kGet11, 200, "", false, Mode::kClose,
       "Connection: close\r\n\r\n", {"abc"}, "abc", "", true, 3},
      {"the close ends the body for a client that closes", kGet11Close, 200, "", true, Mode::kClose,
       "Connection: close\r\n\r\n", {"abc"}, "abc", "", true, 3},
      {"a length lets that many bytes through", kGet11, 200, "Content-Length: 5\r\n", true, Mode::kLength,
       "Content-Length: 5\r\n\r\n", {"abc", "defg", "h"}, "abcde", "", false, 5},
      {"a body short of its length closes the connection", kGet11, 200, "Content-Length: 5\r\n", true,
       Mode::kLength, "Content-Length: 5\r\n\r\n", {"abc"}, "abc", "", true, 3},
      {"HTTP/1.0 keeps the connection only with a length", kGet10KeepAlive, 200, "Content-Length: 2\r\n", true,
       Mode::kLength, "Content-Length: 2\r\nConnection: keep-alive\r\n\r\n", {"hi"}, "hi", "", false, 2},
      {"HTTP/1.0 has no chunks", kGet10KeepAlive, 200, "", true, Mode::kClose, "Connection: close\r\n\r\n",
       {"hi"}, "hi", "", true, 2},
      {"a HEAD request has no body", kHead11, 200, "Content-Length: 10\r\n", true, Mode::kNone,
       "Content-Length: 10\r\n\r\n", {"abc"}, "", "", false, 0},
      {"a status without a body has none", kGet11, 204, "", true, Mode::kNone, "\r\n", {"abc"}, "", "", false, 0},
      {"the extension's own transfer coding passes as it is", kGet11, 200, "Transfer-Encoding: chunked\r\n",
       true, Mode::kRaw, "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n", {"5\r\nhello\r\n"},
       "5\r\nhello\r\n", "", true, 10},
      {"even for a HEAD request", kHead11, 200, "Transfer-Encoding: chunked\r\n", true, Mode::kRaw,
       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n", {"0\r\n\r\n"}, "0\r\n\r\n", "", true, 5},
      {"the extension's Connection: close is not repeated", kGet11, 200, "Connection: close\r\n", true,
       Mode::kClose, "Connection: close\r\n\r\n", {"abc"}, "abc", "", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResponseFraming framing(c.request.version, c.request.isHead, c.request.clientKeepAlive);
    // The reason text is arbitrary: Head copies the status line as given and decides about the
    // body from the numeric status.
    const std::string statusLine = std::to_string(c.status) + " X";
    EXPECT_EQ(framing.Head(c.status, statusLine, Block(c.lines), c.keepAsked, kDate),
              HeadStart(statusLine.c_str()) + c.headRest);
    EXPECT_EQ(framing.mode(), c.mode);
    std::string framed;
    for (const std::string& piece : c.pieces) framed += framing.Frame(piece);
    EXPECT_EQ(framed, c.framed);
    EXPECT_EQ(framing.End(), c.end);
    // Asked only after all the pieces, because a length still owed also forces a close: "abc"
    // against a length of 5 leaves 2 and gives true.
    EXPECT_EQ(framing.mustClose(), c.mustClose);
    EXPECT_EQ(framing.bodyBytes(), c.bodyBytes);
  }
}

TEST(ResponseFraming, FramesFileParts) {
  // `filePart` is the number of file bytes the caller is to send between `prefix` and `suffix`. In
  // the first case 1 + 10 + 1 = 12 bytes make one chunk of size "c". With a length of 20, the 14
  // bytes of the parts leave 6 owed, hence the close.
  struct Case {
    const char* what;
    const char* lines;
    uint64_t fileLength;
    const char* head;
    const char* tail;
    std::string prefix, suffix;
    uint64_t filePart;
    bool mustClose;
  } cases[] = {
      {"one chunk around head, file and tail", "", 10, "H", "T", "c\r\nH", "T\r\n", 10, false},
      {"nothing to send is no chunk, which would end the body", "", 0, "", "", "", "", 0, false},
      {"a length clips the file", "Content-Length: 5\r\n", 10, "HH", "TT", "HH", "", 3, false},
      {"a length beyond the parts leaves the body short", "Content-Length: 20\r\n", 10, "HH", "TT", "HH", "TT",
       10, true},
      {"under a close everything passes", "Connection: close\r\n", 10, "HH", "TT", "HH", "TT", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResponseFraming framing(11, false, true);
    // The returned head is not checked here; the call is needed because it selects the mode and
    // loads the length that FrameFile works with.
    framing.Head(200, "200 OK", Block(c.lines), true, kDate);
    std::string prefix, suffix;
    EXPECT_EQ(framing.FrameFile(c.head, c.fileLength, c.tail, &prefix, &suffix), c.filePart);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(suffix, c.suffix);
    EXPECT_EQ(framing.mustClose(), c.mustClose);
  }
}

// The block has no length and the connection may stay, which for a GET would mean chunks. For HEAD
// even the chunk size line has to be absent, so both strings stay empty.
TEST(ResponseFraming, NoBodyForAHeadRequestsFile) {
  ResponseFraming framing(11, true, true);
  framing.Head(200, "200 OK", Block(""), true, kDate);
  std::string prefix, suffix;
  EXPECT_EQ(framing.FrameFile("HH", 10, "TT", &prefix, &suffix), 0u);
  EXPECT_EQ(prefix + suffix, "");
  EXPECT_EQ(framing.bodyBytes(), 0u);
}

// A length of 0 owes nothing, so the connection can stay before any body piece is framed.
// CloseAfter then changes only the closing answer; keepAsked() still reports what the head took.
TEST(ResponseFraming, CloseAfterOverridesAKeptConnection) {
  ResponseFraming framing(11, false, true);
  framing.Head(200, "200 OK", Block("Content-Length: 0\r\n"), true, kDate);
  EXPECT_FALSE(framing.mustClose());
  EXPECT_TRUE(framing.keepAsked());
  framing.CloseAfter();
  EXPECT_TRUE(framing.mustClose());
}

}  // namespace
}  // namespace quorvel::httpd

// server_log_test.cpp: access-log lines in the combined format.
#include "webserver/server_log.h"

#include <gtest/gtest.h>

namespace quorvel::httpd {
namespace {

TEST(AccessLog, CombinedFormatWithLogText) {
  AccessRecord r{"127.0.0.1", "GET", "/x.dll?a=1", 11, 200, 512, "http://ref/", "agent \"q\"", "note"};
  EXPECT_EQ(AccessLog::ComposeLine(r, 784111777),
            "127.0.0.1 - - [06/Nov/1994:08:49:37 +0000] \"GET /x.dll?a=1 HTTP/1.1\" 200 512 \"http://ref/\" "
            "\"agent \\x22q\\x22\" note");
  AccessRecord bare{"10.0.0.1", "HEAD", "/\x1b[31m", 10, 404, 0, "", "", ""};
  EXPECT_EQ(AccessLog::ComposeLine(bare, 784111777),
            "10.0.0.1 - - [06/Nov/1994:08:49:37 +0000] \"HEAD /\\x1b[31m HTTP/1.0\" 404 - \"-\" \"-\"");
}

}  // namespace
}  // namespace quorvel::httpd

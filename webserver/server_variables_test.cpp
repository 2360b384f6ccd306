// server_variables_test.cpp: server variables built from a request.
#include "webserver/server_variables.h"

#include <gtest/gtest.h>

namespace quorvel::httpd {
namespace {

TEST(ServerVariables, FromRequestAndSite) {
  // The values are matched to the members of SiteInfo by position, so reordering that struct
  // breaks this line. `https` is not given here, and the table expects "off" and "0" for it.
  SiteInfo site{"/srv/site", "example.test", 8080, "127.0.0.1"};
  RequestInfo request;
  request.method = "POST";
  request.target = "/bin/a.dll/more?x=1";
  // The version is held as a number: 10 stands for HTTP/1.0, and LookupServerVariable reports
  // other values as HTTP/1.1.
  request.version = 10;
  // One header comes twice in different case. ALL_HTTP and ALL_RAW must list both, while
  // HTTP_X_LONG_NAME must give the joined "a, b".
  request.headers = {{"Host", "example.test"}, {"X-Long-Name", "a"}, {"x-long-name", "b"}, {"Content-Type", "t/x"}};
  // The script name has to end at ".dll", giving "/bin/a.dll", while the path keeps "/more" and
  // the query is "x=1". This must run before the next line, which uses the parsed path.
  ASSERT_EQ(ParseRequestTarget(request.target, {".dll"}, &request.parsed), TargetError::kNone);
  request.pathTranslated = site.root + request.parsed.path;
  // CONTENT_TYPE is read from this field and HTTP_CONTENT_TYPE from the header list, so the test
  // has to fill in both.
  request.contentType = "t/x";
  request.bodyLength = 12;
  request.remoteAddr = "127.0.0.2";
  request.remotePort = 5555;

  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"ALL_HTTP", "HTTP_HOST:example.test\nHTTP_X_LONG_NAME:a\nHTTP_X_LONG_NAME:b\nHTTP_CONTENT_TYPE:t/x\n"},
      {"ALL_RAW", "Host: example.test\r\nX-Long-Name: a\r\nx-long-name: b\r\nContent-Type: t/x\r\n"},
      {"APPL_PHYSICAL_PATH", "/srv/site/"},
      {"CONTENT_LENGTH", "12"},
      {"CONTENT_TYPE", "t/x"},
      {"HTTP_X_LONG_NAME", "a, b"},
      {"http_host", "example.test"},
      {"PATH_INFO", "/bin/a.dll/more"},
      {"PATH_TRANSLATED", "/srv/site/bin/a.dll/more"},
      {"QUERY_STRING", "x=1"},
      {"REMOTE_ADDR", "127.0.0.2"},
      {"REMOTE_PORT", "5555"},
      {"REQUEST_METHOD", "POST"},
      {"SCRIPT_NAME", "/bin/a.dll"},
      {"SERVER_NAME", "example.test"},
      {"SERVER_PORT", "8080"},
      {"SERVER_PORT_SECURE", "0"},
      {"SERVER_PROTOCOL", "HTTP/1.0"},
      {"URL", "/bin/a.dll/more"},
      {"HTTPS", "off"},
      {"AUTH_TYPE", ""},
      // Names in any case, "-" for "_", as the name the header has or its variable.
      {"Remote_Port", "5555"},
      {"http_X-Long-Name", "a, b"},
      {"Http_Content_Type", "t/x"},
  };
  for (const Case& c : cases) {
    // A fresh string per row, so that no value can carry over from the row before.
    std::string value;
    ASSERT_TRUE(LookupServerVariable(c.name, request, site, &value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  std::string value;
  // A known prefix is not enough: the request has no Accept header, so the lookup must fail and
  // not return an empty value.
  EXPECT_FALSE(LookupServerVariable("HTTP_ACCEPT", request, site, &value));
  EXPECT_FALSE(LookupServerVariable("NO_SUCH_THING", request, site, &value));
  EXPECT_FALSE(LookupServerVariable("HTTP_", request, site, &value));
  // Near misses on both sides of "URL", one longer and one shorter, show that the whole name must
  // match; "HTTP_HOS" does the same for a header.
  EXPECT_FALSE(LookupServerVariable("URLX", request, site, &value));
  EXPECT_FALSE(LookupServerVariable("UR", request, site, &value));
  EXPECT_FALSE(LookupServerVariable("HTTP_HOS", request, site, &value));
  // FindHeader takes the name without "HTTP_", and "_" must match the dash in "Content-Type".
  ASSERT_TRUE(request.FindHeader("CONTENT_TYPE", &value));
  EXPECT_EQ(value, "t/x");
}

// What the extension is told of the address clients use comes from the site settings only,
// whatever the request's Host says.
TEST(ServerVariables, PublicAddressFromTheSite) {
  struct Case {
    uint16_t port;
    bool https;
    const char* serverPort;
    const char* httpsValue;
    const char* secure;
  } cases[] = {
      {80, false, "80", "off", "0"},
      {8080, false, "8080", "off", "0"},
      {443, true, "443", "on", "1"},
      {8443, true, "8443", "on", "1"},
  };
  RequestInfo request;
  // Host differs from the site in both name and port, so a value taken from the request would show
  // up in any row.
  request.headers = {{"Host", "other.test:9999"}};
  for (const Case& c : cases) {
    SiteInfo site{"/srv/site", "public.test", c.port, "127.0.0.1"};
    // Set by name after the positional values, which stop before this member.
    site.https = c.https;
    // SERVER_NAME is the same in each row; the other three follow the row's port and https flag.
    // Port 8443 with https shows that "on" does not depend on port 443.
    const std::pair<const char*, const char*> expected[] = {
        {"SERVER_NAME", "public.test"}, {"SERVER_PORT", c.serverPort}, {"HTTPS", c.httpsValue},
        {"SERVER_PORT_SECURE", c.secure}};
    for (const auto& [name, want] : expected) {
      std::string value;
      ASSERT_TRUE(LookupServerVariable(name, request, site, &value)) << name;
      EXPECT_EQ(value, want) << name << " for port " << c.port;
    }
  }
}

}  // namespace
}  // namespace quorvel::httpd

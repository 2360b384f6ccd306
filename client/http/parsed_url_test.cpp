// parsed_url_test.cpp: parsing, composing and escaping URLs, as tables of cases.
#include "client/http/parsed_url.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

std::u16string Escaped20(size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; ++i) out += u"%20";
  return out;
}

struct ParseCase {
  std::u16string text;
  bool ok;
  std::u16string scheme = {};
  int32_t schemeNumber = 0;
  std::u16string user = {}, password = {}, host = {};
  uint16_t port = 0;
  std::u16string path = {}, query = {};
};

TEST(ParsedUrl, ParseTable) {
  const std::u16string host256 = Repeat(u'h', 256);
  const std::u16string host257 = Repeat(u'h', 257);
  const ParseCase cases[] = {
      {u"http://host:8080/a/b?x=1", true, u"http", SchemeHttp, u"", u"", u"host", 8080, u"/a/b", u"?x=1"},
      {u"http://user:secret@host/", true, u"http", SchemeHttp, u"user", u"secret", u"host", 80, u"/", u""},
      {u"http://host", true, u"http", SchemeHttp, u"", u"", u"host", 80, u"", u""},
      {u"file:///c:/x", true, u"file", SchemeFile, u"", u"", u"", 0, u"/c:/x", u""},
      {u"/a/b", false},
      {u"host/a", false},
      {u"HTTP://Host/", true, u"HTTP", SchemeHttp, u"", u"", u"Host", 80, u"/", u""},
      {u"mailto://x", false},
      {u"mailto:user@host", true, u"mailto", SchemeMailto, u"user", u"", u"host", 0, u"", u""},
      {u"http://host:/", true, u"http", SchemeHttp, u"", u"", u"host", 0, u"/", u""},
      {u"http://host:70000/", true, u"http", SchemeHttp, u"", u"", u"host", 4464, u"/", u""},
      {u"http://a@b@c/", false},
      {u"http://host/p#frag?q", true, u"http", SchemeHttp, u"", u"", u"host", 80, u"/p", u"#frag?q"},
      {u"file:///p#frag", true, u"file", SchemeFile, u"", u"", u"", 0, u"/p#frag", u""},
      {u"http://" + host256 + u"/", true, u"http", SchemeHttp, u"", u"", host256, 80, u"/", u""},
      {u"http://" + host257 + u"/", false},
      {u"", false},
      {u"x", false},
      // Scheme table and default ports.
      {u"ftp://h/", true, u"ftp", SchemeFtp, u"", u"", u"h", 21, u"/", u""},
      {u"Gopher://h/", true, u"Gopher", SchemeGopher, u"", u"", u"h", 70, u"/", u""},
      {u"https://h/", true, u"https", SchemeHttps, u"", u"", u"h", 443, u"/", u""},
      {u"socks://h", true, u"socks", SchemeSocks, u"", u"", u"h", 1080, u"", u""},
      {u"news://h:119/g", true, u"news", SchemeNews, u"", u"", u"h", 0, u"/g", u""},
      {u"foo://h/", true, u"foo", SchemeUnknown, u"", u"", u"h", 0, u"/", u""},
      {Repeat(u's', 32) + u"://h/", true, Repeat(u's', 32), SchemeUnknown, u"", u"", u"h", 0, u"/", u""},
      {Repeat(u's', 33) + u"://h/", false},
      // Ports read like atoi, kept to 16 bits.
      {u"http://h:-1/", true, u"http", SchemeHttp, u"", u"", u"h", 65535, u"/", u""},
      {u"http://h:12ab/", true, u"http", SchemeHttp, u"", u"", u"h", 12, u"/", u""},
      {u"http://h: 81", true, u"http", SchemeHttp, u"", u"", u"h", 81, u"", u""},
      {u"http://h:99999999999/", true, u"http", SchemeHttp, u"", u"", u"h", 0xFFFF, u"/", u""},
      // User parts.
      {u"http://u:p@h:8080/x", true, u"http", SchemeHttp, u"u", u"p", u"h", 8080, u"/x", u""},
      {u"http://u@h/", true, u"http", SchemeHttp, u"u", u"", u"h", 80, u"/", u""},
      {u"http://:p@h/", false},  // a password needs a user name
      {u"http://u:p@x:q@h/", false},
      {u"http://" + Repeat(u'u', 128) + u"@h/", true, u"http", SchemeHttp, Repeat(u'u', 128), u"", u"h", 80, u"/", u""},
      {u"http://" + Repeat(u'u', 129) + u"@h/", false},
      {u"http://u:" + Repeat(u'p', 129) + u"@h/", false},
      // Path and query edges.
      {u"http://h?q=1", true, u"http", SchemeHttp, u"", u"", u"h", 80, u"", u"?q=1"},
      {u"http:/x", true, u"http", SchemeHttp, u"", u"", u"", 80, u"/x", u""},
      {u"http://h/" + Repeat(u'p', 2047), true, u"http", SchemeHttp, u"", u"", u"h", 80, u"/" + Repeat(u'p', 2047), u""},
      {u"http://h/" + Repeat(u'p', 2048), false},
      {u"http://h/?" + Repeat(u'q', 2047), true, u"http", SchemeHttp, u"", u"", u"h", 80, u"/", u"?" + Repeat(u'q', 2047)},
      {u"http://h/?" + Repeat(u'q', 2048), false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text).substr(0, 80));
    CParsedUrl url;
    url.ResetParts();
    ASSERT_EQ(url.Parse(c.text.c_str()), c.ok);
    if (!c.ok) {
      // A failed parse leaves the empty state.
      EXPECT_EQ(url.GetScheme(), SchemeUnknown);
      EXPECT_EQ(url.GetPort(), 0);
      EXPECT_EQ(url.GetHostNameLength() + url.GetSchemeNameLength() + url.GetPathLength(), 0u);
      continue;
    }
    EXPECT_EQ(url.GetSchemeName(), c.scheme);
    EXPECT_EQ(url.GetSchemeNameLength(), c.scheme.size());
    EXPECT_EQ(url.GetScheme(), c.schemeNumber);
    EXPECT_EQ(url.GetUserName(), c.user);
    EXPECT_EQ(url.GetPassword(), c.password);
    EXPECT_EQ(url.GetHostName(), c.host);
    EXPECT_EQ(url.GetHostNameLength(), c.host.size());
    EXPECT_EQ(url.GetPort(), c.port);
    EXPECT_EQ(url.GetPath(), c.path);
    EXPECT_EQ(url.GetPathLength(), c.path.size());
    EXPECT_EQ(url.GetQueryPart(), c.query);
  }
}

TEST(ParsedUrl, DefaultsResetAndNullText) {
  CParsedUrl url;
  EXPECT_EQ(std::u16string(url.GetSchemeName()), u"http");
  EXPECT_EQ(url.GetScheme(), SchemeHttp);
  EXPECT_EQ(url.GetPort(), 80);
  EXPECT_EQ(url.GetHostNameLength(), 0u);
  url.ResetParts();
  EXPECT_EQ(url.GetScheme(), SchemeUnknown);
  EXPECT_EQ(url.GetSchemeNameLength(), 0u);
  EXPECT_EQ(url.GetPort(), 0);
  try {
    url.Parse(nullptr);
    FAIL() << "no exception";
  } catch (const CHResultException& e) {
    EXPECT_EQ(e.Result(), E_FAIL);
  }
  EXPECT_THROW(url.AssignScheme(nullptr), CHResultException);
  EXPECT_THROW(url.AssignPassword(nullptr), CHResultException);
}

TEST(ParsedUrl, AssignmentsKeepThePartOnFailure) {
  CParsedUrl url;
  ASSERT_TRUE(url.AssignHost(u"keep"));
  EXPECT_FALSE(url.AssignHost(Repeat(u'h', 257).c_str()));
  EXPECT_EQ(std::u16string(url.GetHostName()), u"keep");
  EXPECT_FALSE(url.AssignPassword(u"p"));  // no user name yet
  EXPECT_TRUE(url.AssignPassword(u""));
  ASSERT_TRUE(url.AssignUser(u"u"));
  EXPECT_TRUE(url.AssignPassword(u"p"));
  EXPECT_FALSE(url.AssignPath(Repeat(u'p', 2049).c_str()));
  EXPECT_TRUE(url.AssignPath(Repeat(u'p', 2048).c_str()));
  EXPECT_FALSE(url.AssignQueryPart(Repeat(u'q', 2049).c_str()));
  EXPECT_FALSE(url.AssignScheme(Repeat(u's', 33).c_str()));
  EXPECT_EQ(url.GetScheme(), SchemeUnknown);  // the number is set before the length check
  EXPECT_EQ(std::u16string(url.GetSchemeName()), u"http");

  CParsedUrl copy;
  copy.CopyParts(url);
  EXPECT_EQ(std::u16string(copy.GetUserName()), u"u");
  EXPECT_EQ(copy.GetPathLength(), 2048u);
  EXPECT_EQ(CParsedUrl::SchemeDefaultPort(8), 0);
  EXPECT_EQ(CParsedUrl::SchemeDefaultPort(-1), 0);
  EXPECT_EQ(CParsedUrl::SchemeDefaultPort(SchemeSocks), 1080);
}

struct ComposeCase {
  const char* name;
  std::u16string scheme, user, password, host;
  uint16_t port;
  std::u16string path, query;
  std::u16string expected;
  DWORD needed;  // characters needed including the terminator
};

TEST(ParsedUrl, ComposeTable) {
  const ComposeCase cases[] = {
      {"default port", u"http", u"", u"", u"h", 80, u"x", u"", u"http://h/x", 11},
      {"other port", u"http", u"", u"", u"h", 8080, u"x", u"", u"http://h:8080/x", 16},
      {"path with slash", u"http", u"", u"", u"h", 80, u"/a", u"?q", u"http://h/a?q", 13},
      {"backslash path", u"http", u"", u"", u"h", 80, u"\\a", u"", u"http://h\\a", 11},
      {"user and password", u"http", u"u", u"p", u"h", 80, u"/", u"", u"http://u:p@h/", 14},
      {"user only", u"ftp", u"u", u"", u"h", 21, u"", u"", u"ftp://u@h", 10},
      {"mailto", u"mailto", u"user", u"", u"host", 0, u"", u"", u"mailto:user@host", 17},
      {"no host keeps the port out", u"file", u"", u"", u"", 0, u"/c:/x", u"", u"file:///c:/x", 13},
      // Without a scheme name the separator is still counted in the room needed.
      {"no scheme", u"", u"", u"", u"h", 0, u"/p", u"", u"h/p", 7},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CParsedUrl url;
    url.ResetParts();
    if (!c.scheme.empty()) {
      ASSERT_TRUE(url.AssignScheme(c.scheme.c_str()));
    }
    ASSERT_TRUE(url.AssignUser(c.user.c_str()));
    ASSERT_TRUE(url.AssignPassword(c.password.c_str()));
    ASSERT_TRUE(url.AssignHost(c.host.c_str()));
    url.AssignPort(c.port);
    ASSERT_TRUE(url.AssignPath(c.path.c_str()));
    ASSERT_TRUE(url.AssignQueryPart(c.query.c_str()));

    DWORD size = c.needed - 1;  // one character too small
    char16_t small[64];
    EXPECT_FALSE(url.Compose(small, &size));
    EXPECT_EQ(size, c.needed);
    size = 0;
    EXPECT_FALSE(url.Compose(nullptr, &size));
    EXPECT_EQ(size, c.needed);

    char16_t buffer[64];
    size = c.needed;
    ASSERT_TRUE(url.Compose(buffer, &size));
    EXPECT_EQ(std::u16string(buffer), c.expected);
    EXPECT_EQ(size, c.expected.size());
  }
}

TEST(ParsedUrl, RoundTrips) {
  const std::u16string texts[] = {
      u"http://host:8080/a/b?x=1", u"http://user:secret@host/", u"http://host",
      u"file:///c:/x",             u"HTTP://Host/",             u"mailto:user@host",
      u"http://host/p#frag?q",     u"ftp://u@h:2121/pub",       u"https://h/x?y#z",
      u"http://h?q=1",
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(Narrow(text));
    CParsedUrl url;
    url.ResetParts();
    ASSERT_TRUE(url.Parse(text.c_str()));
    char16_t buffer[CParsedUrl::kUrlBufferLength];
    DWORD size = CParsedUrl::kUrlBufferLength;
    ASSERT_TRUE(url.Compose(buffer, &size));
    EXPECT_EQ(std::u16string(buffer, size), text);

    CParsedUrl again;
    again.ResetParts();
    ASSERT_TRUE(again.Parse(buffer));
    EXPECT_EQ(std::u16string(again.GetHostName()), url.GetHostName());
    EXPECT_EQ(again.GetPort(), url.GetPort());
    EXPECT_EQ(std::u16string(again.GetPath()), url.GetPath());
    EXPECT_EQ(std::u16string(again.GetQueryPart()), url.GetQueryPart());
  }
}

struct EscapeCase {
  std::u16string text;
  bool ok;
  std::u16string expected;
};

TEST(ParsedUrl, EscapeUrlTextTable) {
  const EscapeCase cases[] = {
      {u"http://h/a b?c d", true, u"http://h/a%20b?c d"},
      {u"", true, u""},
      {u"/{x}", true, u"/%7bx%7d"},
      {u"/\u00e4", true, u"/%c3%a4"},
      {u"/\U0001F600", true, u"/%f0%9f%98%80"},
      {u"/\xD800x", true, u"/%ed%a0%80x"},  // an unpaired surrogate as its own 3 bytes
      {u"\" $&+,;<=>@[\\]^`{|}", true, u"%22%20%24%26%2b%2c%3b%3c%3d%3e%40%5b%5c%5d%5e%60%7b%7c%7d"},
      {u"\x01\x1f\x7f", true, u"%01%1f%7f"},
      {u"az09!'()*-./:_~%41", true, u"az09!'()*-./:_~%41"},
      {u"/a#b c", true, u"/a#b c"},
      {u"/a?{b}#c", true, u"/a?{b}#c"},
      {Repeat(u'a', 2082), true, Repeat(u'a', 2082)},
      {Repeat(u'a', 2083), false, u""},
      {u"/" + Repeat(u' ', 693) + u"aa", true, u"/" + Escaped20(693) + u"aa"},  // exactly 2082
      {u"/" + Repeat(u' ', 694), false, u""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text).substr(0, 60));
    char16_t out[CParsedUrl::kUrlBufferLength];
    DWORD length = 0;
    ASSERT_EQ(CParsedUrl::EscapeUrlText(c.text.c_str(), out, &length), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::u16string(out), c.expected);
    EXPECT_EQ(length, c.expected.size() + 1);
  }
}

}  // namespace
}  // namespace quorvel

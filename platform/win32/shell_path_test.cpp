// shell_path_test.cpp: lexical canonicalisation and stripping to the last component.
#include "platform/win32/shell_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/last_error.h"

namespace {

// Runs tables of paths through the two path helpers and compares the results with the expected
// text. Canonicalisation is also tried at its length limit and with null arguments. The stripping
// test works on a copy of each case because the function changes its argument.
TEST(PathCanonicalize, ResolvesDotSegmentsLexically) {
  struct Case {
    const char* path;
    const char* canonical;
  } cases[] = {
      {"/site/pages/../lib/h.dll", "/site/lib/h.dll"},
      {"/site/bin/./Quorvel.dll", "/site/bin/Quorvel.dll"},
      {"/site/a/b/../../c.dll", "/site/c.dll"},
      {"/../../etc/passwd", "/etc/passwd"},          // never above the root
      {"/site/../../../x", "/x"},
      {"/..", "/"},
      {"/", "/"},
      {"", "."},
      {"/a//b///c", "/a/b/c"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/b/.", "/a/b"},
      {"lib/../h.dll", "h.dll"},
      {"../h.dll", "h.dll"},                          // a relative start is a floor too
      {"a/..", "."},
      {"/a/..b/c.", "/a/..b/c."},                     // only whole segments are special
      {"/a/.../b", "/a/.../b"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh buffer, so no text is left from the case before.
    char out[MAX_PATH] = {};
    ASSERT_TRUE(PathCanonicalizeA(out, c.path)) << c.path;
    EXPECT_STREQ(out, c.canonical) << c.path;
  }
}

TEST(PathCanonicalize, RefusesPathsThatDoNotFit) {
  char out[MAX_PATH];
  const std::string longest = "/" + std::string(MAX_PATH - 2, 'a');  // 259 characters
  EXPECT_TRUE(PathCanonicalizeA(out, longest.c_str()));
  // One more character makes 260, which leaves no room for the NUL.
  const std::string tooLong = longest + "b";
  EXPECT_FALSE(PathCanonicalizeA(out, tooLong.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(PathCanonicalizeA(nullptr, "/a"));
  EXPECT_FALSE(PathCanonicalizeA(out, nullptr));
}

TEST(PathStripPath, KeepsTheLastComponent) {
  struct Case {
    std::u16string path;
    std::u16string stripped;
  } cases[] = {
      {u"/srv/quorvel/QuorvelIsapi.so", u"QuorvelIsapi.so"},
      {u"Quorvel.dll", u"Quorvel.dll"},
      {u"/a/b/", u"b/"},
      {u"/x", u"x"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string buffer = c.path;
    // The terminator becomes an element of the string, since the function moves it along with the
    // text.
    buffer.push_back(0);
    PathStripPathW(buffer.data());
    // Building from c_str() stops at the first NUL. The buffer keeps its old size, with leftovers
    // of the longer path behind the stripped name.
    EXPECT_EQ(std::u16string(buffer.c_str()), c.stripped);
  }
}

}  // namespace

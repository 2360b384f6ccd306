// request_target_test.cpp: decoding, normalisation and script detection of request targets.
#include "webserver/request_target.h"

#include <gtest/gtest.h>

namespace quorvel::httpd {
namespace {

// Checks the parser of request targets through its public entry point, with tables of literal
// targets. Accepted targets are compared field by field with the decoded path, the raw query and
// the script length, and refused ones by their error code. This list of extensions serves both
// tables; the last test passes its own to show that the script part depends on the argument alone.
const std::vector<std::string> kMap = {".dll", ".srf"};

TEST(RequestTarget, DecodesPathButNotQuery) {
  // `script` is the offset in the decoded path where the first matching segment ends, so
  // "/app.DLL/extra/path" gives 8 and the rest is left as extra path.
  struct Case {
    const char* target;
    const char* path;
    const char* query;
    size_t script;
  } cases[] = {
      {"/", "/", "", 0},
      {"/bin/Quorvel.dll?Handler=Default", "/bin/Quorvel.dll", "Handler=Default", 16},
      {"/a%20b/c.txt?x=%41", "/a b/c.txt", "x=%41", 0},
      {"/a/./b/../c", "/a/c", "", 0},
      {"//a///b/", "/a/b/", "", 0},
      {"/x/%2e%2e/y", "/y", "", 0},
      {"/%252e%252e/secret", "/%2e%2e/secret", "", 0},
      {"/app.DLL/extra/path", "/app.DLL/extra/path", "", 8},
      {"/x.dllx/y.srf", "/x.dllx/y.srf", "", 13},
      {"/dir.srf.txt", "/dir.srf.txt", "", 0},
      {"/bin/.dll", "/bin/.dll", "", 9},
      {"http://host:8080/p.dll?q", "/p.dll", "q", 6},
      {"/a?b?c", "/a", "b?c", 0},
  };
  for (const Case& c : cases) {
    RequestTarget target;
    // Fatal, unlike the checks below it: after a refusal the fields of `target` may be unset or
    // half written.
    ASSERT_EQ(ParseRequestTarget(c.target, kMap, &target), TargetError::kNone) << c.target;
    EXPECT_EQ(target.path, c.path) << c.target;
    EXPECT_EQ(target.query, c.query) << c.target;
    EXPECT_EQ(target.scriptLength, c.script) << c.target;
  }
}

TEST(RequestTarget, RefusesEscapesAndBadEncodings) {
  struct Case {
    const char* target;
    TargetError error;
  } cases[] = {
      {"/../etc/passwd", TargetError::kEscapesRoot},
      {"/a/../../etc/passwd", TargetError::kEscapesRoot},
      {"/%2e%2e/etc/passwd", TargetError::kEscapesRoot},
      {"/%2E%2E/%2e%2e/x", TargetError::kEscapesRoot},
      {"/..", TargetError::kEscapesRoot},
      {"/a%2fb", TargetError::kBadSyntax},
      {"/a%2Fb", TargetError::kBadSyntax},
      {"/a%5cb", TargetError::kBadSyntax},
      {"/a\\..\\b", TargetError::kBadSyntax},
      {"/a%00b", TargetError::kBadSyntax},
      {"/a%zz", TargetError::kBadSyntax},
      {"/a%4", TargetError::kBadSyntax},
      {"/a%", TargetError::kBadSyntax},
      {"a/b", TargetError::kBadSyntax},
      {"*", TargetError::kBadSyntax},
      {"", TargetError::kBadSyntax},
      {"/a#frag", TargetError::kBadSyntax},
  };
  for (const Case& c : cases) {
    RequestTarget target;
    EXPECT_EQ(ParseRequestTarget(c.target, kMap, &target), c.error) << c.target;
  }
}

// scriptName() is a view into target.path, so it is read before the second parse overwrites that
// string.
TEST(RequestTarget, ScriptMapIsASetting) {
  RequestTarget target;
  ASSERT_EQ(ParseRequestTarget("/run.cgi/x", {".cgi"}, &target), TargetError::kNone);
  EXPECT_EQ(target.scriptName(), "/run.cgi");
  ASSERT_EQ(ParseRequestTarget("/run.dll", {".cgi"}, &target), TargetError::kNone);
  EXPECT_FALSE(target.isScript());
}

}  // namespace
}  // namespace quorvel::httpd

// path_rules_test.cpp
#include "isapi/context/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// Checks the two path tests with tables of short inputs, since both are pure functions of their
// text. One table cuts the script part off a translated path and compares the remaining prefix;
// the other asks whether a path counts as absolute. Each failure prints the input, so a broken row
// can be found without a debugger.
TEST(CutScriptPath, CutsAfterTheFirstScriptExtensionThatEndsAName) {
  struct Case {
    const char* translated;
    const char* script;
  } cases[] = {
      {"/site/bin/app.dll/extra", "/site/bin/app.dll"},
      {"/site/bin/app.dll", "/site/bin/app.dll"},
      {"/x.dllx/y.srf", "/x.dllx/y.srf"},
      {"/site/Page.SRF?x", "/site/Page.SRF"},
      {"/a.dll#frag", "/a.dll"},
      {"/a.srf\\b", "/a.srf"},
      {"/a.dl", "/a.dl"},
      {"/no/extension", "/no/extension"},
      {"/a.txt.dll.srf", "/a.txt.dll.srf"},
      {"/a.dll/b.srf", "/a.dll"},
      {"/a..dll/", "/a..dll"},
      {"", ""},
      {".dll", ".dll"},
  };
  for (const auto& c : cases) {
    const std::string_view path(c.translated);
    EXPECT_EQ(std::string(path.substr(0, ScriptPathLength(path))), c.script) << c.translated;
  }
}

// One slash alone is not enough: "/" is FALSE but "//" is TRUE, because a character must follow
// it. A leading quote is skipped once, so "\"/a" passes while "\"a/b\"" still begins with a
// letter.
TEST(IsAbsolutePath, SlashAfterOptionalQuote) {
  struct Case {
    const char* path;
    BOOL absolute;
  } cases[] = {{"/a", TRUE},  {"\"/a", TRUE}, {"/", FALSE},     {"", FALSE},
               {"a/b", FALSE}, {"x.srf", FALSE}, {"\"a/b\"", FALSE}, {"//", TRUE}};
  for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
  EXPECT_FALSE(IsAbsolutePath(nullptr));
}

}  // namespace
}  // namespace quorvel

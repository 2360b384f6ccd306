// stencil_test.cpp: stencils parsed from real files in a temporary folder and rendered
// against a handler's method table: every tag, nesting, includes, limits and each failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/win32/clock.h"
#include "platform/win32/file.h"
#include "sdk/stencil/stencil_handler.h"

namespace quorvel::stencil {
namespace {

namespace fs = std::filesystem;

// A handler whose methods have known results: fixed text, an echoed argument, a true and a false
// condition, a loop that ends by itself, and a failure. ServeRequest is not used by these tests.
class TestPage final : public CStencilHandler<TestPage> {
 public:
  TestPage() : CStencilHandler(kMethods) {}
  DWORD ServeRequest(HostRequest*, IServiceProvider*) override { return HTTP_FAIL; }

 private:
  DWORD Name(StencilOutput* out, std::string_view) {
    out->Write("Ada");
    return HTTP_SUCCESS;
  }
  DWORD Echo(StencilOutput* out, std::string_view argument) {
    out->Write("[");
    out->Write(argument);
    out->Write("]");
    return HTTP_SUCCESS;
  }
  DWORD Yes(StencilOutput*, std::string_view) { return HTTP_SUCCESS; }
  DWORD No(StencilOutput*, std::string_view) { return kConditionFalse; }
  // True on the first three calls and false on the fourth. The count is kept in the page, so a
  // loop over More gives its three rounds only on a fresh page.
  DWORD More(StencilOutput*, std::string_view) { return ++rounds_ <= 3 ? HTTP_SUCCESS : kConditionFalse; }
  DWORD Round(StencilOutput* out, std::string_view) {
    out->Write(std::to_string(rounds_));
    return HTTP_SUCCESS;
  }
  // Neither success nor kConditionFalse, so rendering has to stop and pass this status on.
  DWORD Fail(StencilOutput*, std::string_view) { return PackStatus(404, 0); }

  int rounds_ = 0;
  static constexpr StencilMethod<TestPage> kMethods[] = {
      {"Name", &TestPage::Name}, {"Echo", &TestPage::Echo},   {"Yes", &TestPage::Yes},   {"No", &TestPage::No},
      {"More", &TestPage::More}, {"Round", &TestPage::Round}, {"Fail", &TestPage::Fail},
  };
};

// Pages are reference counted, so the smart pointer gives back its reference through Release
// instead of deleting the object.
struct Released {
  void operator()(TestPage* page) const { page->Release(); }
};
using PagePtr = std::unique_ptr<TestPage, Released>;

class StencilFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/stencil_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The site is one level below root_, which leaves room for a file outside the site that an
    // include can try to reach.
    fs::create_directories(root_ / "site" / "pages");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Site() const { return root_ / "site"; }
  void Write(const std::string& relative, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // parser opens the file.
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  struct Rendered {
    DWORD status;
    std::string text;
  };
  // Parses site/pages/p.srf (or `relative`) and renders it, with `sub` as sub-handler 0.
  Rendered Render(const std::string& text, TestPage* sub = nullptr, StencilParseSettings settings = {}) {
    Write("site/pages/p.srf", text);
    if (settings.siteRoot.empty()) settings.siteRoot = Site().string();
    PagePtr page(new TestPage);
    StencilParseResult parsed = ParseStencilFile((Site() / "pages" / "p.srf").string(), page.get(), settings);
    // The stencil is null after a failed parse, so this must come before it is used.
    if (parsed.status != 0) return {parsed.status, ""};
    GatheredOutput output;
    SubHandlerMethods subs;
    // Without `sub` the list stays empty even if the stencil declares a sub-handler, which is how
    // a test gets a declared but absent one.
    if (sub) subs.push_back(sub);
    const DWORD status = parsed.stencil->Render(page.get(), subs, &output, 100);
    return {status, output.Text()};
  }

  fs::path root_;
};

// Put in front of most stencils because a page without a handler tag fails. The tag adds no
// output, so the expected texts leave it out.
constexpr char kHandler[] = "{{handler ../bin/Page.dll/Page}}";

TEST_F(StencilFiles, RendersEveryTag) {
  // "Echo()" and "Echo" both give an empty argument. In the comment case the inner "{{" is
  // ignored, since only "}}" is searched for once a tag is open. In the "kepttoo" case the text
  // after endif is a jump target: joined to "skipped" before it, "kept" would be jumped over too.
  struct Case {
    std::string stencil;
    std::string output;
  } cases[] = {
      {"a{{Name}}b", "aAdab"},
      {"{{ Name }}|{{Echo(x y)}}|{{Echo()}}|{{Echo}}", "Ada|[x y]|[]|[]"},
      {"{{Echo(a(b)c)}}", "[a(b)c]"},
      {"<{{// a comment {{ with braces }}>", "<>"},
      {"{{if Yes}}y{{else}}n{{endif}}|{{if No}}y{{else}}n{{endif}}|{{if No}}y{{endif}}.", "y|n|."},
      {"{{if Yes}}{{if No}}a{{else}}b{{endif}}{{else}}c{{endif}}", "b"},
      {"{{while More}}<{{Round}}>{{endwhile}}after", "<1><2><3>after"},
      {"{{while More}}{{if No}}x{{else}}{{Round}}{{endif}}{{endwhile}}", "123"},
      {"{{if No}}skipped{{endif}}kept{{if Yes}}{{endif}}too", "kepttoo"},
      {"no tags at all", "no tags at all"},
      {"single { braces } stay", "single { braces } stay"},
  };
  for (const Case& c : cases) {
    const Rendered r = Render(std::string(kHandler) + c.stencil);
    EXPECT_EQ(r.status, 0u) << c.stencil;
    EXPECT_EQ(r.text, c.output) << c.stencil;
  }
}

TEST_F(StencilFiles, RecordsTheHandlerTagAndTheFileTime) {
  // The cases cover quotes around a path with a blank, an upper-case ".DLL", a name that itself
  // contains "/", and a value without a slash, which takes the name "Default".
  struct Case {
    std::string tag;
    std::string library;
    std::string name;
  } cases[] = {
      {"{{handler ../bin/Page.dll/Page}}", "../bin/Page.dll", "Page"},
      {"{{ handler \"my app.dll\"/Main }}", "my app.dll", "Main"},
      {"{{handler lib/x.DLL/sub/Name}}", "lib/x.DLL", "sub/Name"},
      {"{{handler Only.dll}}", "Only.dll", "Default"},
  };
  for (const Case& c : cases) {
    Write("site/pages/p.srf", c.tag + "x");
    PagePtr page(new TestPage);
    StencilParseResult parsed = ParseStencilFile((Site() / "pages" / "p.srf").string(), page.get(), {});
    ASSERT_EQ(parsed.status, 0u) << c.tag;
    const StencilRecord& record = parsed.stencil->Record();
    EXPECT_STREQ(record.dllPath, c.library.c_str()) << c.tag;
    EXPECT_STREQ(record.handlerName, c.name.c_str()) << c.tag;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA((Site() / "pages" / "p.srf").c_str(), GetFileExInfoStandard, &data));
    // Compared for exact equality with the time the file API reports, because a difference in the
    // smallest unit would make an unchanged file look changed.
    EXPECT_EQ(CompareFileTime(&record.fileTime, &data.ftLastWriteTime), 0) << c.tag;
    EXPECT_NE(platform::FileTimeToUInt64(record.lastChecked), 0u);
    // The record and the cache data must be at the same address, so that code holding only the
    // CacheData pointer can read the record.
    EXPECT_EQ(static_cast<void*>(&parsed.stencil->Record()), parsed.stencil->CacheData());
  }
}

TEST_F(StencilFiles, IncludesRelativeToTheirFolderInsideTheRoot) {
  fs::create_directories(Site() / "pages" / "parts");
  // "../tail.srf" is found only if it is resolved from parts, the folder of head.srf; from the
  // page's folder it would name site/tail.srf, which does not exist.
  Write("site/pages/parts/head.srf", "<h>{{Name}}{{include ../tail.srf}}");
  // This handler tag comes second in reading order, so the page succeeds only if a tag in an
  // included file is skipped rather than counted as a duplicate.
  Write("site/pages/tail.srf", "<t>{{handler Other.dll/Ignored}}");
  Write("site/pages/self.srf", "{{include self.srf}}");
  // The file exists and is readable, so the failure of "../../secret.srf" comes from the root
  // check and not from a missing file.
  Write("secret.srf", "outside");
  // A refused, missing or directory target is a load failure. The file that includes itself is
  // readable each time and fails as a parse error once the default depth of 8 is passed.
  struct Case {
    std::string stencil;
    DWORD status;
    std::string output;
  } cases[] = {
      {"[{{include parts/head.srf}}]", 0, "[<h>Ada<t>]"},
      {"[{{include \"parts/head.srf\"}}]", 0, "[<h>Ada<t>]"},
      {"{{include missing.srf}}", PackStatus(500, SUBERR_SRF_LOAD_FAILED), ""},
      {"{{include ../../secret.srf}}", PackStatus(500, SUBERR_SRF_LOAD_FAILED), ""},
      {"{{include /etc/passwd}}", PackStatus(500, SUBERR_SRF_LOAD_FAILED), ""},
      {"{{include parts}}", PackStatus(500, SUBERR_SRF_LOAD_FAILED), ""},
      {"{{include self.srf}}", PackStatus(500, SUBERR_STENCIL_PARSE_FAIL), ""},
      {"{{include}}", PackStatus(500, SUBERR_STENCIL_PARSE_FAIL), ""},
  };
  for (const Case& c : cases) {
    const Rendered r = Render(std::string(kHandler) + c.stencil);
    EXPECT_EQ(r.status, c.status) << c.stencil;
    EXPECT_EQ(r.text, c.output) << c.stencil;
  }
}

TEST_F(StencilFiles, IncludeDepthIsLimited) {
  Write("site/pages/d1.srf", "1{{include d2.srf}}");
  Write("site/pages/d2.srf", "2{{include d3.srf}}");
  Write("site/pages/d3.srf", "3");
  StencilParseSettings settings;
  // d1 is at depth 1, d2 at 2 and d3 at 3, so 3 is the smallest limit that lets the page through
  // and 2 stops it at d3.
  settings.maxIncludeDepth = 3;
  EXPECT_EQ(Render(std::string(kHandler) + "{{include d1.srf}}", nullptr, settings).text, "123");
  settings.maxIncludeDepth = 2;
  EXPECT_EQ(Render(std::string(kHandler) + "{{include d1.srf}}", nullptr, settings).status,
            PackStatus(500, SUBERR_STENCIL_PARSE_FAIL));
}

TEST_F(StencilFiles, EachFailureHasItsSubCode) {
  // One character over the limit, while fullName is exactly at it. The pair fixes the boundary:
  // the first gets the length status, the second passes that check and fails only in the method
  // lookup.
  const std::string longName(kMaxMethodName + 1, 'n');
  const std::string fullName(kMaxMethodName, 'n');
  struct Case {
    std::string stencil;
    DWORD sub;
  } cases[] = {
      {"{{Name", SUBERR_STENCIL_PARSE_FAIL},
      {"{{Unknown}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{9lives}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{Echo(x}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{if Yes}}open", SUBERR_STENCIL_PARSE_FAIL},
      {"{{else}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{endif}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{while More}}{{endif}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{if Yes}}{{endwhile}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{if Yes}}{{else}}{{else}}{{endif}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{if}}{{endif}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{endif now}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{nobody.Name}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{" + longName + "}}", SUBERR_LONG_METHOD_NAME},
      {"{{" + fullName + "}}", SUBERR_STENCIL_PARSE_FAIL},  // fits, but the handler has no such method
      {"{{" + longName + ".Name}}", SUBERR_LONG_HANDLER_NAME},
      {"{{subhandler " + longName + " Lib.dll/X}}", SUBERR_LONG_HANDLER_NAME},
      {"{{subhandler s}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{subhandler s A.dll/X}}{{subhandler s B.dll/Y}}", SUBERR_STENCIL_PARSE_FAIL},
      {"{{handler Other.dll/Twice}}", SUBERR_BAD_HANDLER_TAG},
  };
  for (const Case& c : cases) {
    // The handler tag in front is valid, so each failure comes from the case's own text. It also
    // makes the "Twice" case a second handler tag.
    EXPECT_EQ(Render(std::string(kHandler) + c.stencil).status, PackStatus(500, c.sub)) << c.stencil;
  }
  // These stencils run without kHandler because the handler tag itself is under test. The case
  // with a NUL gives its length, 25, since a string built from the literal alone would end at the
  // NUL. The 300-character path is too long for the record's field.
  struct HandlerCase {
    std::string stencil;
    DWORD sub;
  } handlerCases[] = {
      {"no handler tag here", SUBERR_NO_HANDLER_TAG},
      {"{{Name}}", SUBERR_NO_HANDLER_TAG},
      {"{{handler}}", SUBERR_BAD_HANDLER_TAG},
      {"{{handler Lib.dll/}}", SUBERR_BAD_HANDLER_TAG},
      {std::string("{{handler Lib.dll/\0Page}}", 25), SUBERR_BAD_HANDLER_TAG},
      {"{{handler " + std::string(300, 'p') + ".dll/X}}", SUBERR_BAD_HANDLER_TAG},
  };
  for (const HandlerCase& c : handlerCases) {
    EXPECT_EQ(Render(c.stencil).status, PackStatus(500, c.sub)) << c.stencil;
  }
  // A null method table is enough here: the file cannot be read, so the parse ends before a method
  // is looked up.
  EXPECT_EQ(ParseStencilFile((Site() / "none.srf").string(), nullptr, {}).status,
            PackStatus(500, SUBERR_SRF_LOAD_FAILED));
}

TEST_F(StencilFiles, MethodFailuresAndEndlessLoopsStopThePage) {
  EXPECT_EQ(Render(std::string(kHandler) + "a{{Fail}}b").status, PackStatus(404, 0));
  // Yes is true on every call, so the loop can end only because Render gives up on it.
  EXPECT_EQ(Render(std::string(kHandler) + "{{while Yes}}x{{endwhile}}").status,
            PackStatus(500, SUBERR_SRF_PROCESS_FAILED));
}

TEST_F(StencilFiles, SubHandlerMethodsByName) {
  PagePtr sub(new TestPage);
  const std::string declare = std::string(kHandler) + "{{subhandler other ../bin/Other.dll/Other}}";
  // Covers a sub-handler method as plain output, with an argument and as a condition; No is false,
  // so the "x" is left out.
  EXPECT_EQ(Render(declare + "{{other.Name}}-{{other.Echo(1)}}{{if other.No}}x{{endif}}", sub.get()).text,
            "Ada-[1]");
  // The parser accepts both pages, as it checks only that "other" is declared. The status
  // therefore comes from Render: here the sub-handler lacks the method, and in the next check
  // there is no sub-handler at all.
  EXPECT_EQ(Render(declare + "{{other.Missing}}", sub.get()).status, PackStatus(500, SUBERR_HANDLER_NOT_FOUND));
  EXPECT_EQ(Render(declare + "{{other.Name}}", nullptr).status, PackStatus(500, SUBERR_HANDLER_NOT_FOUND));
}

TEST_F(StencilFiles, ShortRunsGoInOneWriteAndLongRunsAreNotCopied) {
  // Exactly the threshold, the shortest run that is kept by reference.
  const std::string longRun(GatheredOutput::kDirectRunBytes, 'x');
  Write("site/pages/p.srf", std::string(kHandler) + "<p>{{// note}}one {{Name}}" + longRun + "{{Name}} two</p>");
  PagePtr page(new TestPage);
  StencilParseResult parsed = ParseStencilFile((Site() / "pages" / "p.srf").string(), page.get(), {});
  ASSERT_EQ(parsed.status, 0u);
  GatheredOutput first;
  // A second render of the same parsed stencil must give the same page, which shows that rendering
  // leaves the stencil's text unchanged. `parsed` is declared first and so outlives both outputs,
  // which refer to its text.
  GatheredOutput second;
  ASSERT_EQ(parsed.stencil->Render(page.get(), {}, &first, 1), 0u);
  ASSERT_EQ(parsed.stencil->Render(page.get(), {}, &second, 1), 0u);
  EXPECT_EQ(first.Text(), "<p>one Ada" + longRun + "Ada two</p>");
  // "<p>one Ada" (the comment joins the runs), the long run by reference, "Ada two</p>".
  EXPECT_EQ(first.Pieces(), 3u);
  EXPECT_EQ(second.Text(), first.Text());

  GatheredOutput shortPage;
  shortPage.WriteStatic("<p>");
  shortPage.Write("Ada");
  // One byte below the threshold, 4095, so it is copied and joins the text around it in a single
  // piece. The total is 3 + 3 + 4095 + 4 = 4105 bytes.
  shortPage.WriteStatic(std::string_view(longRun).substr(1));
  shortPage.WriteStatic("</p>");
  EXPECT_EQ(shortPage.Pieces(), 1u);
  EXPECT_EQ(shortPage.Size(), 3 + 3 + longRun.size() - 1 + 4);
}

}  // namespace
}  // namespace quorvel::stencil

// handler_resolution_test.cpp: handler names from queries, the handler-tag scanner over real
// files, the tag split and the resolution of relative library paths.
#include "isapi/handler_resolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "isapi/context/server_context.h"
#include "isapi/testing/fake_control_block.h"
#include "isapi/testing/test_folder.h"
#include "platform/win32/win32.h"
#include "shared/packed_status.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Pins down how handler names, stencil tags and library paths are read, mostly through tables of
// inputs with their expected status and text. The query and split tests call the functions on
// plain strings. The scanner tests write real files into a test folder, so that reads, piece
// boundaries and open failures are exercised too. The path tests attach a fake control block to a
// heap context, which supplies the script file that relative paths start from.
TEST(HandlerName, QueryRules) {
  struct Case {
    std::string query;
    DWORD status;
    std::string name;
  } cases[] = {
      {"", 0, "Default"},
      {"Handler=Default", 0, "Default"},
      {"a=1&Handler=Conv&b=2", 0, "Conv"},
      {"xHandler=Conv", 0, "Default"},
      {"x=1&handler=Conv", 0, "Default"},  // case-sensitive
      {"xHandler=A&Handler=B", 0, "Default"},  // only the first occurrence counts
      {"Handler=a%20b", 0, "a%20b"},  // no decoding
      {"Handler=", 0, ""},
      {"Handler=" + std::string(64, 'n'), 0, std::string(64, 'n')},
      {"Handler=" + std::string(65, 'n'), PackStatus(500, 19), "Default"},
      {"Handler=" + std::string(65, 'n') + "&x=1", PackStatus(500, 19), "Default"},
  };
  // Each failure message carries the query, since the rows share the same expectations.
  for (const Case& c : cases) {
    char name[kHandlerNameSize];
    EXPECT_EQ(HandlerNameFromQuery(c.query.c_str(), name), c.status) << c.query;
    // The name is compared only on success, so the "Default" in the rows expecting 500 is not
    // checked.
    if (c.status == 0) {
      EXPECT_EQ(std::string(name), c.name) << c.query;
    }
  }
}

// The "&" decides between cutting and failing: 70 characters before it are cut to 64, while 65
// that run to the end of the query give HTTP_FAIL.
TEST(HandlerName, ForwardedQueryCutsAtSixtyFourBeforeAnAmpersand) {
  char name[kHandlerNameSize];
  EXPECT_EQ(ForwardHandlerName(("Handler=" + std::string(70, 'n') + "&b=1").c_str(), name), 0u);
  EXPECT_EQ(std::string(name), std::string(64, 'n'));
  EXPECT_EQ(ForwardHandlerName(("Handler=" + std::string(65, 'n')).c_str(), name), HTTP_FAIL);
  EXPECT_EQ(ForwardHandlerName("b=2&Handler=Conv", name), 0u);
  EXPECT_EQ(std::string(name), "Conv");
}

// Covers both directions of the case rule, a path shorter than the extension, and an extension
// that occurs in the middle of the path rather than at its end.
TEST(ScriptExtension, CaseAndLength) {
  EXPECT_TRUE(HasScriptExtension("/a/PAGE.SRF", ".srf"));
  EXPECT_TRUE(HasScriptExtension("/a/b.Dll", ".dll"));
  EXPECT_FALSE(HasScriptExtension("ll", ".dll"));
  EXPECT_FALSE(HasScriptExtension("/a/b.dll.txt", ".dll"));
}

class HandlerTagTest : public ::testing::Test {
 protected:
  // Binary mode keeps NULs and line ends exactly as given, which the piece-boundary cases depend
  // on. The temporary stream is closed at the end of its statement, so the content is on disk
  // before the path is returned.
  std::string Write(const std::string& content) {
    const fs::path path = folder_.Path() / ("t" + std::to_string(++files_) + ".srf");
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  testing::TestFolder folder_;
  // Numbers the files, so each Write within a test gets a path of its own.
  int files_ = 0;
};

// The padded rows place the tag around the 4096-byte read unit. After 4090 spaces the first read
// ends with "{{hand", after 4095 it ends between the two braces, and 8195 dots put the whole tag
// in the third read. The 325 and 326 character rows sit on either side of the value limit, and the
// failing one still expects the 325 characters stored before the stop.
TEST_F(HandlerTagTest, ScannerCases) {
  struct Case {
    std::string content;
    DWORD status;
    std::string value;
  } cases[] = {
      {"{{handler Quorvel.dll/Default}}", 0, "Quorvel.dll/Default"},
      {"<a>{{include x.srf}}</a>{{handler a.dll/b}}", 0, "a.dll/b"},
      {"{{ handler \"my app.dll\"/Main }}", 0, "my app.dll/Main"},
      {"{{handler a.dll/ b}}", 0, "a.dll/b"},  // white space right after "/" is skipped
      {"{{handler a.dll b}}", 0, "a.dll"},
      {"{{handler a.dll/b} more", PackStatus(500, 20), "a.dll/b"},
      {"{{h}}{{handler a.dll/b}}", 0, "a.dll/b"},
      {"{{handler a\"b.dll}}", HTTP_FAIL, "a"},
      {"{{Handler a.dll/b}}", 0, ""},  // the keyword is case-sensitive
      {"<p>no tag here { at all }</p>", 0, ""},
      {"{{handler " + std::string(325, 'v') + "}}", 0, std::string(325, 'v')},
      {"{{handler " + std::string(326, 'v') + "}}", HTTP_FAIL, std::string(325, 'v')},
      {std::string("{{handler a.dll/b}}\0{{handler c.dll/d}}", 40), 0, "a.dll/b"},
      {std::string("x\0{{handler c.dll/d}}", 21), 0, ""},  // a NUL ends the piece
      {std::string(4090, ' ') + "{{handler split.dll/Across}}", 0, "split.dll/Across"},
      {std::string(4095, ' ') + "{{handler split.dll/Across}}", 0, "split.dll/Across"},
      {std::string(4096 * 2 + 3, '.') + "{{handler far.dll/x}}", 0, "far.dll/x"},
  };
  for (const Case& c : cases) {
    char out[kHandlerTagSize];
    // Filling the buffer with a visible character exposes a missing terminator, which a zeroed
    // buffer would hide.
    std::memset(out, 'z', sizeof(out));
    EXPECT_EQ(ReadHandlerTag(Write(c.content).c_str(), out), c.status) << c.content.substr(0, 60);
    // The value is compared for failing rows as well, because the scanner leaves what it had
    // stored before the failure.
    EXPECT_EQ(std::string(out), c.value) << c.content.substr(0, 60);
  }
}

// A file that cannot be opened must leave an empty string in the buffer, which starts out
// uninitialised here, as well as return the status for its error.
TEST_F(HandlerTagTest, FilesThatCannotBeRead) {
  char out[kHandlerTagSize];
  EXPECT_EQ(ReadHandlerTag((folder_.Path() / "missing.srf").c_str(), out), PackStatus(404, 0));
  EXPECT_EQ(std::string(out), "");
  // Root can open a file regardless of its permission bits, so the access-denied case would not
  // occur there.
  if (geteuid() != 0) {
    const std::string locked = Write("{{handler a.dll/b}}");
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(ReadHandlerTag(locked.c_str(), out), PackStatus(401, 0));
  }
}

// The rows cover trimming around both parts, the default name when there is no "/", and the empty
// name when nothing follows it. The row with "extra" shows that the handler name ends at the first
// white space after it begins.
TEST(SplitHandlerTag, Cases) {
  struct Case {
    const char* value;
    BOOL fits;
    std::string path;
    std::string name;
  } cases[] = {
      {"Quorvel.dll/Default", TRUE, "Quorvel.dll", "Default"},
      {"  a.dll  /  b  extra", TRUE, "a.dll", "b"},
      {"my app.dll/Main", TRUE, "my app.dll", "Main"},
      {"../lib/h.dll/Main", TRUE, "../lib/h.dll", "Main"},
      {"/srv/site/bin/Q.DLL/Conv", TRUE, "/srv/site/bin/Q.DLL", "Conv"},
      {"Quorvel.dll", TRUE, "Quorvel.dll", "Default"},
      {"\"q.dll\"", TRUE, "q.dll", "Default"},
      {"\"\"", TRUE, "\"\"", "Default"},
      {"", TRUE, "", "Default"},
      {"a.dll/", TRUE, "a.dll", ""},
  };
  for (const Case& c : cases) {
    char path[260];
    char name[65];
    // Set anew for every row, because the call replaces the buffer sizes with the lengths it
    // copied.
    DWORD pathCapacity = sizeof(path);
    DWORD nameCapacity = sizeof(name);
    EXPECT_EQ(SplitHandlerTag(c.value, path, &pathCapacity, name, &nameCapacity), c.fits) << c.value;
    EXPECT_EQ(std::string(path), c.path) << c.value;
    EXPECT_EQ(std::string(name), c.name) << c.value;
    // On success the capacity comes back without the NUL: "Quorvel.dll" gives 11.
    EXPECT_EQ(pathCapacity, c.path.size()) << c.value;
    EXPECT_EQ(nameCapacity, c.name.size()) << c.value;
  }
  char path[260];
  char name[65];
  DWORD pathCapacity = sizeof(path);
  DWORD nameCapacity = sizeof(name);
  const std::string longName = "a.dll/" + std::string(65, 'n');
  // The path part fits here; the name alone makes the result FALSE. Its 65 characters need a
  // buffer of 66 with the NUL, one more than `name` has.
  EXPECT_FALSE(SplitHandlerTag(longName.c_str(), path, &pathCapacity, name, &nameCapacity));
  EXPECT_EQ(nameCapacity, 66u);  // the size it would need
}

// Relative paths start at the directory of the script, not at the script itself: "../lib/h.dll"
// from "/site/pages/p.srf" climbs out of "pages" and gives "/site/lib/h.dll".
TEST(ResolveLibraryPath, RelativeToTheScriptDirectory) {
  HANDLE heap = GetProcessHeap();
  struct Case {
    const char* script;
    const char* library;
    BOOL ok;
    std::string resolved;
  } cases[] = {
      {"/site/pages/p.srf", "../lib/h.dll", TRUE, "/site/lib/h.dll"},
      {"/site/pages/p.srf", "h.dll", TRUE, "/site/pages/h.dll"},
      {"/site/pages/p.srf", "./x/../h.dll", TRUE, "/site/pages/h.dll"},
      {"/p.srf", "../../../h.dll", TRUE, "/h.dll"},  // never above the root
      {"p.srf", "h.dll", TRUE, "h.dll"},            // a base without "/" is dropped
  };
  for (const Case& c : cases) {
    // Declared before the context is attached and still in scope at the Release, so the block
    // outlives the context's use of it.
    testing::FakeControlBlock block("GET", "", "/", c.script);
    CServerContext* context = nullptr;
    ASSERT_EQ(CServerContext::CreateHeapContext(heap, &context), S_OK);
    // Paired with the Release at the end of the pass; every row works with a fresh context.
    context->AddRef();
    context->Attach(block.Block());
    char out[kLibraryPathSize] = {};
    EXPECT_EQ(ResolveLibraryPath(context, c.library, out), c.ok) << c.script << " " << c.library;
    EXPECT_EQ(std::string(out), c.resolved) << c.script << " " << c.library;
    context->Release();
  }
  // The directory part is 202 characters, "/" plus 200 plus "/". With the 60 of the library name
  // that makes 262, over the limit of 259, although each part alone would fit.
  testing::FakeControlBlock block("GET", "", "/", ("/" + std::string(200, 'd') + "/p.srf").c_str());
  CServerContext* context = nullptr;
  ASSERT_EQ(CServerContext::CreateHeapContext(heap, &context), S_OK);
  context->AddRef();
  context->Attach(block.Block());
  char out[kLibraryPathSize] = {};
  EXPECT_FALSE(ResolveLibraryPath(context, std::string(60, 'l').c_str(), out));  // longer than 259
  context->Release();
}

}  // namespace
}  // namespace quorvel

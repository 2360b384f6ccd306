// error_provider_test.cpp: the status table, the error pages sent through a context, the
// exception path, and the fixed server-error response through the control block.
#include "isapi/error_provider.h"

#include <gtest/gtest.h>

#include <set>

#include "isapi/context/server_context.h"
#include "isapi/resources/extension_strings.h"
#include "isapi/testing/fake_control_block.h"
#include "platform/win32/win32.h"
#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

// Checks the error responses by what reaches the web server. Most tests send through a real server
// context attached to a recording control block and compare the recorded status line and body; the
// exception path uses a hand-written context whose SendHeaders throws. Expected pages are loaded
// from the extension's string table, so those resources must be linked into the test program. The
// made-up module handle 0x1 stands for a module without a table and forces the fallback texts.
TEST(HttpStatusTable, SixtyFourUniqueRowsWithLoadablePages) {
  const auto table = HttpStatusTable();
  ASSERT_EQ(table.size(), 64u);
  std::set<std::pair<DWORD, DWORD>> pairs;
  int pages = 0;
  for (const HttpStatusRow& row : table) {
    // insert reports false for a pair already present; a duplicate would be unreachable, since the
    // lookup stops at the first match.
    EXPECT_TRUE(pairs.insert({row.status, row.subCode}).second) << row.status << "/" << row.subCode;
    if (row.page == 0) continue;
    ++pages;
    std::string text;
    EXPECT_TRUE(LoadPageText(ExtensionResourceModule(), row.page, &text)) << row.page;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("<html><head><title>", 0), 0u) << row.page;
  }
  // Four rows of the 4xx range, twenty for 500 and one each for 501, 502 and 503 carry a page.
  EXPECT_EQ(pages, 27);
  EXPECT_STREQ(FindStatusRow(413, 0)->reason, "Request Entity Too Long");
  EXPECT_STREQ(FindStatusRow(204, 36)->reason, "Requested DebugSessionID does not match current DebugSessionID");
  EXPECT_EQ(FindStatusRow(500, 26)->page, 24614u);
  // Sub-code 5 is a gap in the table, and the lookup must not answer with the general 500 row.
  EXPECT_EQ(FindStatusRow(500, 5), nullptr);
}

// A context over the recording block, as the host gives one to the provider.
class ContextOverBlock {
 public:
  ContextOverBlock() {
    // A fatal ASSERT returns from the function it is in, which a constructor does not allow, so
    // this check is an EXPECT.
    EXPECT_EQ(CServerContext::CreateHeapContext(GetProcessHeap(), &context_), S_OK);
    // Pairs with the one Release in the destructor.
    context_->AddRef();
    context_->Attach(block.Block());
  }
  // Runs before the members are destroyed, so the context is released while the block it is
  // attached to still exists.
  ~ContextOverBlock() { context_->Release(); }
  IHttpServerContext* get() { return context_; }
  testing::FakeControlBlock block;

 private:
  CServerContext* context_ = nullptr;
};

TEST(DefaultErrorProvider, StatusLinesAndPages) {
  std::string page401, page404, page19;
  ASSERT_TRUE(LoadPageText(ExtensionResourceModule(), 24578, &page401));
  ASSERT_TRUE(LoadPageText(ExtensionResourceModule(), 24580, &page404));
  ASSERT_TRUE(LoadPageText(ExtensionResourceModule(), 24595, &page19));
  // Pins one page to its literal text; the other pages are compared only with what the same loader
  // returned.
  EXPECT_EQ(page404, "<html><head><title>Not Found</title></head><body>Not Found</body></html>");
  // The first three cases have a page. 405 has a row but page 0, so its status line is the body;
  // 500/5 has no row, hence the empty reason; 1234 has no row either and is cut to three digits.
  struct Case {
    DWORD status, sub;
    std::string line, body;
  } cases[] = {
      {401, 0, "401 Unauthorized", page401},
      {404, 0, "404 Not Found", page404},
      {500, 19, "500 Internal Server Error", page19},
      {405, 0, "405 Method Not Allowed", "405 Method Not Allowed"},
      {500, 5, "500 ", "500 "},
      {1234, 0, "123 ", "123 "},
  };
  const CDefaultErrorProvider provider(ExtensionResourceModule());
  for (const Case& c : cases) {
    // A fresh context and block for each case keeps earlier headers and writes out of the
    // comparison.
    ContextOverBlock context;
    provider.SendErrorPage(context.get(), c.status, c.sub);
    const testing::SupportCall* head = context.block.Last(HSE_REQ_SEND_RESPONSE_HEADER_EX);
    // Must be fatal, because the pointer is dereferenced right after.
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->statusText, c.line);
    EXPECT_EQ(head->headers.pszHeader, nullptr);
    EXPECT_FALSE(head->headers.fKeepConn);
    EXPECT_EQ(context.block.Written(), c.body);
  }
  EXPECT_THROW(provider.SendErrorPage(nullptr, 500, 0), CHResultException);
}

TEST(DefaultErrorProvider, WithoutTheStringTableTheStatusLineIsTheBody) {
  ContextOverBlock context;
  // A module with no table of its own: the program's (the test registers none for it).
  CDefaultErrorProvider(reinterpret_cast<HINSTANCE>(0x1)).SendErrorPage(context.get(), 404, 0);
  // 404 does have a page id, so this body shows that a failed load, not a missing id, led to the
  // status line.
  EXPECT_EQ(context.block.Written(), "404 Not Found");
}

// A context whose header sending raises, as lack of memory would.
class ThrowingHeadersContext : public IHttpServerContext {
 public:
  std::string written;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The object lives on the test's stack, so the count is a constant and Release destroys nothing.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  LPCSTR GetMethod() override { return "GET"; }
  LPCSTR GetQuery() override { return ""; }
  LPCSTR GetExtraPath() override { return ""; }
  LPCSTR GetPhysicalPath() override { return ""; }
  LPCSTR GetScriptFile() override { return ""; }
  DWORD GetContentLength() override { return 0; }
  DWORD GetPreloadedLength() override { return 0; }
  LPBYTE GetPreloadedData() override { return nullptr; }
  LPCSTR GetMediaType() override { return ""; }
  BOOL ReadServerVariable(LPCSTR, LPSTR, DWORD*) override { return FALSE; }
  BOOL GetClientToken(HANDLE*) override { return FALSE; }
  BOOL Write(LPCVOID buffer, DWORD* bytes) override {
    // Appends by the given count, not up to a NUL, so a wrong length from the provider would show
    // in the comparison.
    written.append(static_cast<const char*>(buffer), *bytes);
    return TRUE;
  }
  BOOL WriteAsync(LPCVOID, DWORD*) override { return FALSE; }
  BOOL Read(LPVOID, DWORD*) override { return FALSE; }
  BOOL ReadAsync(LPVOID, DWORD*) override { return FALSE; }
  BOOL Redirect(LPCSTR) override { return FALSE; }
  // Raised after the status line is built and before any body is written, so `written` holds just
  // what the provider's catch block sends.
  BOOL SendHeaders(LPCSTR, LPCSTR, BOOL) override { throw CHResultException(E_OUTOFMEMORY); }
  BOOL EndSession(DWORD) override { return TRUE; }
  BOOL SetCompletionCallback(PFN_HSE_IO_COMPLETION, PVOID) override { return FALSE; }
  BOOL SendFile(HANDLE, PFN_HSE_IO_COMPLETION, PVOID, LPCSTR, DWORD, DWORD, PVOID, DWORD, PVOID, DWORD,
                DWORD) override {
    return FALSE;
  }
  BOOL AppendLog(LPCSTR, DWORD*) override { return FALSE; }
  BOOL MapUrl(LPCSTR, DWORD, HSE_URL_MAPEX_INFO*) override { return FALSE; }
};

TEST(DefaultErrorProvider, ExceptionWritesTheReasonAlone) {
  // One case for each step of the fallback: 500/19 has its own row, 404/7 falls back to 404/0, and
  // 999/3 ends at 500/0.
  struct Case {
    DWORD status, sub;
    const char* reason;
  } cases[] = {{500, 19, "Internal Server Error"}, {404, 7, "Not Found"}, {999, 3, "Internal Server Error"}};
  for (const Case& c : cases) {
    ThrowingHeadersContext context;
    CDefaultErrorProvider(ExtensionResourceModule()).SendErrorPage(&context, c.status, c.sub);
    EXPECT_EQ(context.written, c.reason);
  }
}

TEST(ServerErrorResponse, FixedPageThroughTheBlock) {
  testing::FakeControlBlock block;
  EXPECT_EQ(SendServerErrorResponse(block.Block(), ExtensionResourceModule()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  const testing::SupportCall* head = block.Last(HSE_REQ_SEND_RESPONSE_HEADER_EX);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->statusText, "500 Internal Server Error");
  // Three digits, a space and the 21 characters of the reason, without the NUL.
  EXPECT_EQ(head->headers.cchStatus, 25u);
  EXPECT_EQ(head->headers.cchHeader, 0u);
  // Fatal because writes[0] is read below; it also shows that the page goes out in one piece.
  ASSERT_EQ(block.writes.size(), 1u);
  EXPECT_EQ(block.writes[0].bytes, "<html><head><title>Server Error</title></head><body>Server Error</body></html>");
  EXPECT_EQ(block.writes[0].flags, 0u);

  // A second block, so that the built-in page is not appended to the first response.
  testing::FakeControlBlock bare;
  SendServerErrorResponse(bare.Block(), reinterpret_cast<HINSTANCE>(0x1));
  EXPECT_EQ(bare.Written(), "<html><body>A server error has occurred.</body></html>");
  EXPECT_EQ(SendServerErrorResponse(nullptr, ExtensionResourceModule()), static_cast<DWORD>(HSE_STATUS_ERROR));
}

}  // namespace
}  // namespace quorvel

// transfer_server_context_test.cpp: the forwarded child's context over a real request
// context and a recording control block.
#include "isapi/context/transfer_server_context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "isapi/context/server_context.h"
#include "isapi/testing/fake_control_block.h"
#include "platform/win32/heap.h"
#include "shared/hresult_exception.h"
#include "shared/packed_status.h"
#include "shared/page_cache_control.h"

namespace quorvel {
namespace {

using testing::FakeControlBlock;

// Tests a forwarded child over a real parent context, whose control block records whatever gets
// through to the server. The child's output should land in this string stream, its path and query
// come from the forwarded URL, and headers, session end and server variables should reach the
// parent. The stream can also throw, to show how the child turns a failure into FALSE. The last
// test moves from the uncounted stack form to the counted heap copy.
class StringStream : public IOutputStream {
 public:
  HRESULT WriteStream(LPCSTR text, int length, DWORD* written) override {
    if (fail) throw std::runtime_error("stream failed");
    data.append(text, static_cast<size_t>(length));
    if (written) *written = static_cast<DWORD>(length);
    return E_FAIL;  // the context must not look at this
  }
  std::string data;
  bool fail = false;
};

class TransferContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_ = HeapCreate(0, 0, 0);
    ASSERT_EQ(CServerContext::CreateHeapContext(heap_, &parent_), S_OK);
    parent_->AddRef();
    // Ends with a slash because the child joins the directory and the URL's path without adding
    // one.
    block_.variables["APPL_PHYSICAL_PATH"] = "/site/";
    parent_->Attach(block_.Block());
  }
  void TearDown() override {
    // The parent lives in the heap, so its last reference goes before the heap is destroyed.
    parent_->Release();
    HeapDestroy(heap_);
  }

  HANDLE heap_ = nullptr;
  CServerContext* parent_ = nullptr;
  // Method, query and path all differ from what a child should answer, so a value leaking through
  // from the parent would be seen.
  FakeControlBlock block_{"POST", "Handler=Main", "/parent", "/site/bin/app.dll"};
  StringStream stream_;
};

TEST_F(TransferContextTest, RelativeUrlJoinsTheApplicationDirectory) {
  CTransferServerContext child;
  // "/site/" and "x.srf" join to "/site/x.srf"; the question mark itself ends up in neither path
  // nor query.
  ASSERT_TRUE(child.InitTransfer(parent_, "x.srf?a=1", &stream_));
  EXPECT_STREQ(child.GetScriptFile(), "/site/x.srf");
  EXPECT_STREQ(child.GetPhysicalPath(), "/site/x.srf");
  EXPECT_STREQ(child.GetQuery(), "a=1");
  EXPECT_STREQ(child.GetMethod(), "GET");
  EXPECT_EQ(child.GetContentLength(), 0u);
  EXPECT_EQ(child.GetPreloadedLength(), 0u);
  EXPECT_EQ(child.GetPreloadedData(), nullptr);
  EXPECT_EQ(child.GetMediaType(), nullptr);
  EXPECT_STREQ(child.GetExtraPath(), "/parent");  // the parent's
}

TEST_F(TransferContextTest, AbsoluteUrlIsUsedUnchangedWithoutTheDirectory) {
  CTransferServerContext child;
  ASSERT_TRUE(child.InitTransfer(parent_, "/other/y.srf", &stream_));
  EXPECT_STREQ(child.GetScriptFile(), "/other/y.srf");
  EXPECT_STREQ(child.GetQuery(), "");
  // For an absolute URL the application directory is not even asked for.
  EXPECT_TRUE(block_.variableReads.empty());
}

// Both buffers keep one byte for the terminator, so 259 path characters and 2047 query characters
// are the longest that fit. With a query present, only the part before the question mark counts
// towards the path.
TEST_F(TransferContextTest, LimitsOfPathAndQuery) {
  struct Case {
    std::string url;
    BOOL ok;
  } cases[] = {
      {"/a.dll?" + std::string(2047, 'q'), TRUE},
      {"/a.dll?" + std::string(2048, 'q'), FALSE},
      {"/" + std::string(258, 'p'), TRUE},          // 259 characters fit
      {"/" + std::string(259, 'p'), FALSE},         // 260 do not
      {"/" + std::string(259, 'p') + "?a", FALSE},
      {std::string(253, 'r'), TRUE},                // with "/site/" 259 characters
      {std::string(254, 'r'), FALSE},
      {std::string(254, 'r') + "?q", FALSE},
  };
  for (const auto& c : cases) {
    CTransferServerContext child;
    EXPECT_EQ(child.InitTransfer(parent_, c.url.c_str(), &stream_), c.ok) << c.url.size();
  }
}

TEST_F(TransferContextTest, MissingApplicationDirectoryFails) {
  block_.variables.clear();
  CTransferServerContext child;
  // With the variable gone the fake cannot supply the directory, and a relative URL has nothing to
  // be joined to.
  EXPECT_FALSE(child.InitTransfer(parent_, "x.srf", &stream_));
  // The URL is checked before the directory is read, so null raises instead of answering FALSE.
  EXPECT_THROW(child.InitTransfer(parent_, nullptr, &stream_), CHResultException);
}

TEST_F(TransferContextTest, WritesGoIntoTheCallersStreamNotTheConnection) {
  CTransferServerContext child;
  ASSERT_TRUE(child.InitTransfer(parent_, "x.dll", &stream_));
  DWORD n = 10;
  // TRUE although the stream answered E_FAIL: the child ignores the stream's result.
  EXPECT_TRUE(child.Write("0123456789", &n));
  EXPECT_EQ(stream_.data, "0123456789");
  EXPECT_TRUE(block_.writes.empty());
  stream_.fail = true;
  // A thrown exception does count: Write catches it and answers FALSE, so it does not reach the
  // child's caller.
  EXPECT_FALSE(child.Write("x", &n));

  CTransferServerContext noStream;
  // Setting up without a stream succeeds; the missing stream raises only when something is
  // written.
  ASSERT_TRUE(noStream.InitTransfer(parent_, "x.dll", nullptr));
  EXPECT_THROW(noStream.Write("x", &n), CHResultException);
}

TEST_F(TransferContextTest, BodyReadsAndAsyncWritesAreRefused) {
  CTransferServerContext child;
  ASSERT_TRUE(child.InitTransfer(parent_, "x.dll", &stream_));
  char buffer[4];
  DWORD n = 4;
  EXPECT_FALSE(child.WriteAsync("abcd", &n));
  EXPECT_FALSE(child.Read(buffer, &n));
  EXPECT_FALSE(child.ReadAsync(buffer, &n));
  EXPECT_TRUE(block_.writes.empty());
  // An asynchronous read would appear here as a support request, so an empty list shows that the
  // parent was not asked.
  EXPECT_TRUE(block_.supportCalls.empty());
}

TEST_F(TransferContextTest, HeadersAndEndGoToTheParent) {
  CTransferServerContext child;
  ASSERT_TRUE(child.InitTransfer(parent_, "x.dll", &stream_));
  // The parent sends first and marks its headers as sent. The child's call then reaches the same
  // parent, which answers TRUE and sends nothing, so one header request is recorded in all.
  EXPECT_TRUE(parent_->SendHeaders("A: b\r\n\r\n", "200 OK", FALSE));
  EXPECT_TRUE(child.SendHeaders("C: d\r\n\r\n", "201 Created", FALSE));
  EXPECT_EQ(block_.CountOf(HSE_REQ_SEND_RESPONSE_HEADER_EX), 1u);
  EXPECT_TRUE(child.EndSession(404));
  EXPECT_EQ(block_.Block()->dwHttpStatusCode, 404u);
  char buffer[32];
  DWORD size = sizeof(buffer);
  EXPECT_TRUE(child.ReadServerVariable("APPL_PHYSICAL_PATH", buffer, &size));
}

// A child that was never set up has no parent: calls it passes on raise, while those it answers
// itself still work.
TEST_F(TransferContextTest, WithoutAParentForwardedOperationsRaise) {
  CTransferServerContext child;
  EXPECT_THROW(child.GetExtraPath(), CHResultException);
  EXPECT_THROW(child.EndSession(200), CHResultException);
  EXPECT_STREQ(child.GetMethod(), "GET");  // its own answers need no parent
}

TEST_F(TransferContextTest, StackFormIsNotCounted) {
  CTransferServerContext child;
  // The stack form answers 0 to both calls and keeps no count; its life ends with its scope.
  EXPECT_EQ(child.AddRef(), 0u);
  EXPECT_EQ(child.Release(), 0u);
  void* out = nullptr;
  EXPECT_EQ(child.QueryInterface(com::IidOf<IHttpServerContext>(), &out), S_OK);
  EXPECT_EQ(child.QueryInterface(com::IidOf<IPageCacheControl>(), &out), E_NOINTERFACE);
  // `out` held the child from the query before, so null shows that the refusal cleared it.
  EXPECT_EQ(out, nullptr);
}

TEST_F(TransferContextTest, HeapCopyOutlivesTheStackForm) {
  IHttpServerContext* copy = nullptr;
  {
    // The inner scope destroys the stack form before the copy is used, so the copy may not depend
    // on anything inside it.
    CTransferServerContext stackForm;
    ASSERT_TRUE(stackForm.InitTransfer(parent_, "sub/x.dll?Handler=B", &stream_));
    CAllocTransferAsyncContext alloc(&stackForm);
    EXPECT_EQ(alloc.AllocContext(nullptr), PackStatus(500, 10));
    // The copy is set up again from the stack form's parent, URL and stream, and arrives with one
    // reference for the caller.
    ASSERT_EQ(alloc.AllocContext(&copy), 0u);
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetScriptFile(), "/site/sub/x.dll");
  EXPECT_STREQ(copy->GetQuery(), "Handler=B");
  DWORD n = 2;
  EXPECT_TRUE(copy->Write("ok", &n));
  // The stream belongs to the fixture, so it is still there after the stack form has gone.
  EXPECT_EQ(stream_.data, "ok");
  // The count goes from the caller's 1 to 2, back to 1 and then to 0, which shows that the heap
  // form really counts.
  EXPECT_EQ(copy->AddRef(), 2u);
  EXPECT_EQ(copy->Release(), 1u);
  EXPECT_EQ(copy->Release(), 0u);  // deleted; the parent reference it held is given back
}

}  // namespace
}  // namespace quorvel

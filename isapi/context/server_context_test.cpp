// server_context_test.cpp: the request's context against a recording control block.
#include "isapi/context/server_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "isapi/testing/fake_control_block.h"
#include "platform/com/service_provider.h"
#include "platform/win32/heap.h"
#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

using testing::FakeControlBlock;

// Runs a heap context against a fake control block that records each callback, then compares the
// records with the arguments given. The fixture creates the context and holds one reference, but
// leaves it unattached, so a test must attach the block before it expects an operation to reach
// the server. Switches on the fake, such as its write and support results, make the server refuse
// and show which answers come from the context itself. This function does nothing; only its
// address is used, as a callback value to be compared.
void TestCompletion(EXTENSION_CONTROL_BLOCK*, PVOID, DWORD, DWORD) {}

class ServerContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_ = HeapCreate(0, 0, 0);
    ASSERT_NE(heap_, nullptr);
    ASSERT_EQ(CServerContext::CreateHeapContext(heap_, &context_), S_OK);
    // Creation leaves the count at 0, so this reference makes the Release in TearDown the last
    // one.
    context_->AddRef();
  }
  void TearDown() override {
    // The context lives inside the heap, so it must go before the heap does. The pointer is still
    // null if creation failed in SetUp.
    if (context_) context_->Release();
    HeapDestroy(heap_);
  }

  HANDLE heap_ = nullptr;
  CServerContext* context_ = nullptr;
  // The translated path carries "/extra" after the library, so the script file and the physical
  // path give different answers.
  FakeControlBlock block_{"POST", "a=1", "/extra", "/site/bin/app.dll/extra"};
};

TEST_F(ServerContextTest, CreationChecksTheOutPointerAndStartsUncounted) {
  EXPECT_EQ(CServerContext::CreateHeapContext(heap_, nullptr), E_POINTER);
  CServerContext* other = nullptr;
  ASSERT_EQ(CServerContext::CreateHeapContext(heap_, &other), S_OK);
  // A first AddRef that answers 1 proves that creation added no reference.
  EXPECT_EQ(other->AddRef(), 1u);
  EXPECT_EQ(other->Release(), 0u);  // freed into the heap; ASan would see a leak otherwise
}

TEST_F(ServerContextTest, EveryOperationButScriptFileAndLogNeedsABlock) {
  // The script file is the context's own copy, empty until Attach, so reading it needs no block.
  EXPECT_STREQ(context_->GetScriptFile(), "");
  EXPECT_FALSE(context_->AppendLog("x", nullptr));
  EXPECT_THROW(context_->GetMethod(), CHResultException);
  EXPECT_THROW(context_->GetContentLength(), CHResultException);
  // A valid buffer and count, so the exception can only come from the missing block.
  DWORD n = 1;
  EXPECT_THROW(context_->Write("x", &n), CHResultException);
  EXPECT_THROW(context_->EndSession(200), CHResultException);
  EXPECT_THROW(context_->Attach(nullptr), CHResultException);
}

TEST_F(ServerContextTest, ReadsTheBlocksFieldsAndCutsTheScriptPath) {
  block_.Block()->cbTotalBytes = 10;
  block_.Block()->cbAvailable = 4;
  BYTE data[4] = {1, 2, 3, 4};
  block_.Block()->lpbData = data;
  context_->Attach(block_.Block());
  EXPECT_STREQ(context_->GetMethod(), "POST");
  EXPECT_STREQ(context_->GetQuery(), "a=1");
  EXPECT_STREQ(context_->GetExtraPath(), "/extra");
  EXPECT_STREQ(context_->GetPhysicalPath(), "/site/bin/app.dll/extra");
  EXPECT_STREQ(context_->GetScriptFile(), "/site/bin/app.dll");
  EXPECT_EQ(context_->GetContentLength(), 10u);
  EXPECT_EQ(context_->GetPreloadedLength(), 4u);
  // Compares addresses, not bytes: the preloaded data is handed out in place.
  EXPECT_EQ(context_->GetPreloadedData(), data);
  // The test sets no content type, so this text is the fake block's own.
  EXPECT_STREQ(context_->GetMediaType(), "text/plain");
}

// The translated path has 412 characters and its script part 407, well past the 260 of the fixed
// string, so nothing may be cut off at that size.
TEST_F(ServerContextTest, LongScriptPathsSpillOutOfTheFixedBuffer) {
  const std::string longPath = "/" + std::string(400, 'd') + "/h.dll/more";
  block_.SetTranslated(longPath.c_str());
  context_->Attach(block_.Block());
  // The five characters dropped are "/more".
  EXPECT_EQ(std::string(context_->GetScriptFile()), longPath.substr(0, longPath.size() - 5));
}

TEST_F(ServerContextTest, QueryInterfaceAnswersOnlyItsTwoInterfaces) {
  void* out = nullptr;
  EXPECT_EQ(context_->QueryInterface(com::IidOf<IHttpServerContext>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IHttpServerContext*>(context_));
  // Gives back the reference QueryInterface added; otherwise the Release in TearDown would not be
  // the last.
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(context_->QueryInterface(com::IidOf<IServiceProvider>(), &out), E_NOINTERFACE);
  // `out` still held the pointer from the first query, so null here shows that a refusal clears
  // it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(context_->QueryInterface(com::IidOf<IHttpServerContext>(), nullptr), E_POINTER);
}

TEST_F(ServerContextTest, WritesAndReadsGoThroughTheBlocksCallbacks) {
  context_->Attach(block_.Block());
  DWORD n = 5;
  EXPECT_TRUE(context_->Write("hello", &n));
  n = 3;
  EXPECT_TRUE(context_->WriteAsync("abc", &n));
  ASSERT_EQ(block_.writes.size(), 2u);
  EXPECT_EQ(block_.writes[0].bytes, "hello");
  // Both writes carry the no-delay bit 0x1000; the low bits tell synchronous (1) from asynchronous
  // (2).
  EXPECT_EQ(block_.writes[0].flags, 0x1001u);
  EXPECT_EQ(block_.writes[1].flags, 0x1002u);
  // Null arguments are answered with FALSE by the context, before the block's callback is reached.
  EXPECT_FALSE(context_->Write(nullptr, &n));
  EXPECT_FALSE(context_->Write("x", nullptr));

  block_.body = "payload";
  char buffer[16] = {};
  DWORD size = sizeof(buffer);
  EXPECT_TRUE(context_->Read(buffer, &size));
  // `size` goes in as the capacity, 16, and comes back as the 7 bytes read.
  EXPECT_EQ(std::string(buffer, size), "payload");
  EXPECT_FALSE(context_->Read(nullptr, &size));

  size = 8;
  EXPECT_TRUE(context_->ReadAsync(buffer, &size));
  const auto* asyncRead = block_.Last(HSE_REQ_ASYNC_READ_CLIENT);
  ASSERT_NE(asyncRead, nullptr);
  EXPECT_EQ(asyncRead->buffer, buffer);
  EXPECT_EQ(asyncRead->size, 8u);
  // The flags are a local of ReadAsync, so the test looks at the value the fake recorded, not at a
  // pointer.
  EXPECT_EQ(asyncRead->word, static_cast<DWORD>(HSE_IO_ASYNC));
  EXPECT_FALSE(context_->ReadAsync(buffer, nullptr));

  // From here the fake refuses writes although the arguments are good.
  block_.writeResult = FALSE;
  n = 1;
  EXPECT_FALSE(context_->Write("x", &n));  // the server's answer comes back unchanged
}

TEST_F(ServerContextTest, ServerVariablesAndToken) {
  context_->Attach(block_.Block());
  block_.variables["APPL_PHYSICAL_PATH"] = "/site/";
  char buffer[32];
  DWORD size = sizeof(buffer);
  EXPECT_TRUE(context_->ReadServerVariable("APPL_PHYSICAL_PATH", buffer, &size));
  EXPECT_STREQ(buffer, "/site/");
  EXPECT_FALSE(context_->ReadServerVariable(nullptr, buffer, &size));
  EXPECT_FALSE(context_->ReadServerVariable("X", buffer, nullptr));

  HANDLE token = nullptr;
  EXPECT_TRUE(context_->GetClientToken(&token));
  // The server must receive the address of the caller's own handle, since it fills the token in
  // there.
  EXPECT_EQ(block_.Last(HSE_REQ_GET_IMPERSONATION_TOKEN)->buffer, &token);
  EXPECT_FALSE(context_->GetClientToken(nullptr));
}

TEST_F(ServerContextTest, ASecondSendHeadersSendsNothing) {
  context_->Attach(block_.Block());
  EXPECT_TRUE(context_->SendHeaders("Content-Type: text/html\r\n\r\n", "200 OK", TRUE));
  // The fake now refuses support requests, so the TRUE below can only come from the context, which
  // no longer asks the server.
  block_.supportResult = FALSE;
  EXPECT_TRUE(context_->SendHeaders("X: y\r\n\r\n", "404 Not Found", FALSE));
  ASSERT_EQ(block_.CountOf(HSE_REQ_SEND_RESPONSE_HEADER_EX), 1u);
  const auto* sent = block_.Last(HSE_REQ_SEND_RESPONSE_HEADER_EX);
  EXPECT_EQ(sent->headerText, "Content-Type: text/html\r\n\r\n");
  // 23 characters of header text plus two line ends of 2 each make 27; the terminator is not
  // counted.
  EXPECT_EQ(sent->headers.cchHeader, 27u);
  EXPECT_EQ(sent->statusText, "200 OK");
  EXPECT_EQ(sent->headers.cchStatus, 6u);
  EXPECT_TRUE(sent->headers.fKeepConn);
}

// Both texts are optional: null pointers are sent with length 0 instead of being measured or
// refused.
TEST_F(ServerContextTest, SendHeadersWithoutTextsSendsZeroLengths) {
  context_->Attach(block_.Block());
  EXPECT_TRUE(context_->SendHeaders(nullptr, nullptr, FALSE));
  const auto* sent = block_.Last(HSE_REQ_SEND_RESPONSE_HEADER_EX);
  EXPECT_EQ(sent->headers.cchHeader, 0u);
  EXPECT_EQ(sent->headers.cchStatus, 0u);
}

TEST_F(ServerContextTest, EndSessionReportsSuccessBelow400) {
  struct Case {
    DWORD status;
    // 399 and 400 stand on either side of the limit between success and error.
    DWORD state;
  } cases[] = {{200, HSE_STATUS_SUCCESS}, {399, HSE_STATUS_SUCCESS}, {400, HSE_STATUS_ERROR}, {500, HSE_STATUS_ERROR}};
  context_->Attach(block_.Block());
  for (const auto& c : cases) {
    EXPECT_TRUE(context_->EndSession(c.status));
    // The status must reach the block's own field as well as decide the state sent with the
    // request.
    EXPECT_EQ(block_.Block()->dwHttpStatusCode, c.status);
    EXPECT_EQ(block_.Last(HSE_REQ_DONE_WITH_SESSION)->word, c.state) << c.status;
  }
}

TEST_F(ServerContextTest, RedirectLogAndMapUrlMeasureTheirTexts) {
  context_->Attach(block_.Block());
  EXPECT_TRUE(context_->Redirect("http://x/y"));
  EXPECT_EQ(block_.Last(HSE_REQ_SEND_URL_REDIRECT_RESP)->size, 10u);
  // A null URL raises even with a block attached, unlike the null arguments that answer FALSE
  // elsewhere.
  EXPECT_THROW(context_->Redirect(nullptr), CHResultException);

  EXPECT_TRUE(context_->AppendLog("logged", nullptr));
  EXPECT_EQ(block_.Last(HSE_APPEND_LOG_PARAMETER)->size, 6u);
  DWORD three = 3;
  // An explicit length replaces the measured 6, even though the text is longer.
  EXPECT_TRUE(context_->AppendLog("logged", &three));
  EXPECT_EQ(block_.Last(HSE_APPEND_LOG_PARAMETER)->size, 3u);
  EXPECT_FALSE(context_->AppendLog(nullptr, nullptr));

  HSE_URL_MAPEX_INFO info{};
  EXPECT_TRUE(context_->MapUrl("/a/b", 0, &info));
  const auto* map = block_.Last(HSE_REQ_MAP_URL_TO_PATH_EX);
  EXPECT_EQ(map->size, 4u);
  // The result structure travels in the data type slot, so its address must arrive there
  // unchanged.
  EXPECT_EQ(map->dataType, reinterpret_cast<LPDWORD>(&info));
  EXPECT_TRUE(context_->MapUrl("/a/b", 2, &info));
  EXPECT_EQ(block_.Last(HSE_REQ_MAP_URL_TO_PATH_EX)->size, 2u);
}

TEST_F(ServerContextTest, CompletionCallbackAndFileTransmission) {
  context_->Attach(block_.Block());
  int value = 0;
  EXPECT_FALSE(context_->SetCompletionCallback(nullptr, &value));
  EXPECT_TRUE(context_->SetCompletionCallback(&TestCompletion, &value));
  const auto* registered = block_.Last(HSE_REQ_IO_COMPLETION);
  EXPECT_EQ(registered->buffer, reinterpret_cast<LPVOID>(&TestCompletion));
  // The context pointer is compared by address; the value behind it plays no part.
  EXPECT_EQ(static_cast<void*>(registered->dataType), &value);

  char head[] = "H", tail[] = "TT";
  // An arbitrary handle value: it only has to arrive unchanged in the structure.
  HANDLE file = reinterpret_cast<HANDLE>(0x42);
  // Sizes and offset are all different (7, 3, 1 and 2), so two swapped fields would show up.
  EXPECT_TRUE(context_->SendFile(file, &TestCompletion, &value, "200 OK", 7, 3, head, 1, tail, 2, 0x1006));
  const HSE_TF_INFO& tf = block_.Last(HSE_REQ_TRANSMIT_FILE)->transmit;
  EXPECT_EQ(tf.pfnHseIO, &TestCompletion);
  EXPECT_EQ(tf.pContext, &value);
  EXPECT_EQ(tf.hFile, file);
  EXPECT_STREQ(tf.pszStatusCode, "200 OK");
  EXPECT_EQ(tf.BytesToWrite, 7u);
  EXPECT_EQ(tf.Offset, 3u);
  EXPECT_EQ(tf.pHead, head);
  EXPECT_EQ(tf.HeadLength, 1u);
  EXPECT_EQ(tf.pTail, tail);
  EXPECT_EQ(tf.TailLength, 2u);
  EXPECT_EQ(tf.dwFlags, 0x1006u);
}

}  // namespace
}  // namespace quorvel

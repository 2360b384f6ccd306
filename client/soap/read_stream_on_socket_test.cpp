// read_stream_on_socket_test.cpp: the response stream's Read rules and interfaces, over the
// body of a real exchange with a scripted server.
#include "client/soap/read_stream_on_socket.h"

#include <gtest/gtest.h>

#include "client/http/evt_sync_socket.h"
#include "client/testing/scripted_server.h"

namespace quorvel {
namespace {

using test::CPeer;
using test::CScriptedServer;

class ReadStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<CScriptedServer>(std::vector<CScriptedServer::Script>{[](CPeer& peer) {
      if (peer.ReadRequest().empty()) return;
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
      peer.WaitForClientClose();
    }});
    const std::string url = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
    CParsedUrl target;
    ASSERT_TRUE(target.Parse(std::u16string(url.begin(), url.end()).c_str()));
    HttpRequestOptions options;
    ASSERT_TRUE(client_.ExecuteRequest(&target, &options));
    ASSERT_TRUE(stream_.AttachToResponse(client_));
  }
  void TearDown() override { client_.CloseConnection(); }

  std::unique_ptr<CScriptedServer> server_;
  CHttpClientT<ZEvtSyncSocket> client_;
  CReadStreamOnSocket stream_;
};

TEST_F(ReadStreamTest, ReadsInPiecesAndEndsWithZeroBytes) {
  char buffer[16] = {};
  ULONG read = 77;
  EXPECT_EQ(stream_.Read(buffer, 0, &read), S_OK);  // size 0 moves nothing
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream_.Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "0123");
  EXPECT_EQ(stream_.Read(buffer, 4, nullptr), S_OK);  // the count is optional
  EXPECT_EQ(std::string(buffer, 4), "4567");
  EXPECT_EQ(stream_.Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "89");
  for (int i = 0; i < 3; ++i) {
    read = 77;
    EXPECT_EQ(stream_.Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, 0u);
  }
}

TEST_F(ReadStreamTest, DetachedStreamYieldsNothing) {
  stream_.Detach();
  char buffer[4];
  ULONG read = 77;
  EXPECT_EQ(stream_.Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(read, 0u);
  CReadStreamOnSocket never;
  EXPECT_EQ(never.Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(read, 0u);
}

TEST_F(ReadStreamTest, StatTellsTheBodyLengthWhateverWasRead) {
  STATSTG stat{};
  ASSERT_EQ(stream_.Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.pwcsName, nullptr);
  char buffer[4];
  ASSERT_EQ(stream_.Read(buffer, sizeof buffer, nullptr), S_OK);
  ASSERT_EQ(stream_.Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  stream_.Detach();
  ASSERT_EQ(stream_.Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 0u);
}

TEST_F(ReadStreamTest, NullBufferWithBytesLeftIsRefused) {
  ULONG read = 77;
  EXPECT_EQ(stream_.Read(nullptr, 4, &read), STG_E_INVALIDPOINTER);
  EXPECT_EQ(read, 0u);
}

TEST_F(ReadStreamTest, InterfacesAndUnsupportedOperations) {
  void* p = nullptr;
  for (const IID& iid : {com::IidOf<IUnknown>(), com::IidOf<ISequentialStream>(), com::IidOf<IStream>()}) {
    p = nullptr;
    EXPECT_EQ(stream_.QueryInterface(iid, &p), S_OK);
    EXPECT_EQ(p, static_cast<IStream*>(&stream_));
  }
  EXPECT_EQ(stream_.QueryInterface(com::IidOf<IClassFactory>(), &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(stream_.QueryInterface(com::IidOf<IStream>(), nullptr), E_POINTER);
  EXPECT_EQ(stream_.AddRef(), 1u);
  EXPECT_EQ(stream_.Release(), 1u);
  ULONG count = 0;
  EXPECT_EQ(stream_.Write("x", 1, &count), E_NOTIMPL);
  EXPECT_EQ(stream_.Seek(LARGE_INTEGER{}, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(stream_.SetSize(ULARGE_INTEGER{}), E_NOTIMPL);
  EXPECT_EQ(stream_.CopyTo(nullptr, ULARGE_INTEGER{}, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(stream_.Commit(0), E_NOTIMPL);
  EXPECT_EQ(stream_.Revert(), E_NOTIMPL);
  EXPECT_EQ(stream_.LockRegion(ULARGE_INTEGER{}, ULARGE_INTEGER{}, 0), E_NOTIMPL);
  EXPECT_EQ(stream_.UnlockRegion(ULARGE_INTEGER{}, ULARGE_INTEGER{}, 0), E_NOTIMPL);
  EXPECT_EQ(stream_.Stat(nullptr, 0), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream_.Clone(nullptr), E_NOTIMPL);
}

}  // namespace
}  // namespace quorvel

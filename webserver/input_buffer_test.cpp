// input_buffer_test.cpp: the connection's input buffer: making room, and the receive that
// waits on a real socket for its client, up to a deadline.
#include "webserver/input_buffer.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "webserver/file_descriptor.h"

namespace quorvel::httpd {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Checks the buffer's bookkeeping with plain appends, and its receive over a connected socket
// pair. Append stands in for the connection's read and keeps its order: MakeRoom, a copy into
// room(), then Commit. Its assertions return only from Append itself, so the calling test still
// runs on after one fails. The socket tests hold both ends, so each can send early, send late,
// stay silent or close the client.
void Append(InputBuffer* buffer, std::string_view text) {
  ASSERT_TRUE(buffer->MakeRoom());
  ASSERT_GE(buffer->room().size(), text.size());
  std::memcpy(buffer->room().data(), text.data(), text.size());
  buffer->Commit(text.size());
}

TEST(InputBuffer, MakingRoomKeepsTheUnparsedBytes) {
  InputBuffer buffer(8);
  Append(&buffer, "abcdefgh");
  EXPECT_FALSE(buffer.MakeRoom()) << "full of unparsed bytes";
  // Leaves begin_ at 5 and end_ at 8, so the next MakeRoom moves three bytes and frees 8 - 3 = 5.
  buffer.Consume(5);
  ASSERT_TRUE(buffer.MakeRoom());
  EXPECT_EQ(buffer.unparsed(), "fgh");
  EXPECT_EQ(buffer.room().size(), 5u) << "the unparsed bytes moved to the front";
  Append(&buffer, "ijklm");
  EXPECT_EQ(buffer.unparsed(), "fghijklm");
  // Both positions are now 8; MakeRoom sets them back to 0 instead of moving anything.
  buffer.DropUnparsed();
  EXPECT_TRUE(buffer.empty());
  ASSERT_TRUE(buffer.MakeRoom());
  EXPECT_EQ(buffer.room().size(), 8u) << "an empty buffer starts over";
}

TEST(InputBuffer, GivesItsMemoryBackOnlyWhenEmpty) {
  InputBuffer buffer(8);
  EXPECT_FALSE(buffer.holdsMemory()) << "nothing taken before the first read";
  Append(&buffer, "abc");
  buffer.Release();
  EXPECT_EQ(buffer.unparsed(), "abc") << "unparsed bytes keep the memory";
  // Consuming the last byte does not free the memory by itself; the Release after it does.
  buffer.Consume(3);
  buffer.Release();
  EXPECT_FALSE(buffer.holdsMemory());
  EXPECT_TRUE(buffer.empty());
  Append(&buffer, "defghijk");
  EXPECT_EQ(buffer.unparsed(), "defghijk") << "taken again, whole";
}

// Both ends of a connected stream socket, non-blocking as the connection's own.
class InputBufferSocket : public ::testing::Test {
 protected:
  // The sockets must be non-blocking: otherwise recv would sleep by itself and ReceiveNow would
  // never get to check its deadline.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0) << std::strerror(errno);
    server_ = FileDescriptor(fds[0]);
    client_ = FileDescriptor(fds[1]);
  }
  void ClientSends(std::string_view text) {
    ASSERT_EQ(::send(client_.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }

  FileDescriptor server_, client_;
};

TEST_F(InputBufferSocket, TakesWhatIsWaiting) {
  InputBuffer buffer(64);
  // Bytes already buffered show that the receive appends after them rather than overwriting.
  Append(&buffer, "GET");
  ClientSends(" / HTTP/1.1\r\n");
  EXPECT_EQ(buffer.ReceiveNow(server_.get(), Clock::now() + milliseconds(5000)), 0u);
  EXPECT_EQ(buffer.unparsed(), "GET / HTTP/1.1\r\n");
}

TEST_F(InputBufferSocket, WaitsForBytesThatComeLater) {
  InputBuffer buffer(64);
  std::thread late([this] {
    // Gives ReceiveNow time to find the socket empty and go into poll before the bytes arrive.
    std::this_thread::sleep_for(milliseconds(50));
    ClientSends("body");
  });
  const DWORD error = buffer.ReceiveNow(server_.get(), Clock::now() + milliseconds(5000));
  // Joined before the checks, since the thread uses the fixture's socket.
  late.join();
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(buffer.unparsed(), "body");
}

TEST_F(InputBufferSocket, TimesOutAtTheDeadline) {
  InputBuffer buffer(64);
  const auto started = Clock::now();
  EXPECT_EQ(buffer.ReceiveNow(server_.get(), started + milliseconds(50)), static_cast<DWORD>(ERROR_TIMEOUT));
  // ReceiveNow gives up once less than one millisecond is left, so it can return just short of 50
  // ms; 45 leaves slack for that.
  EXPECT_GE(Clock::now() - started, milliseconds(45)) << "it waited (poll counts whole milliseconds)";
  EXPECT_TRUE(buffer.empty());
}

TEST_F(InputBufferSocket, RefusesToReadIntoAFullBuffer) {
  InputBuffer full(4);
  Append(&full, "abcd");
  ClientSends("more");
  // MakeRoom fails before recv is tried, so the error comes at once and "more" stays in the
  // socket.
  EXPECT_EQ(full.ReceiveNow(server_.get(), Clock::now() + milliseconds(5000)), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(full.unparsed(), "abcd");
}

TEST_F(InputBufferSocket, ReadsWhatAGoneClientSentThenReportsItGone) {
  InputBuffer buffer(64);
  ClientSends("last");
  // Bytes sent before the close are still delivered; only the recv after them returns 0.
  client_.reset();
  EXPECT_EQ(buffer.ReceiveNow(server_.get(), Clock::now() + milliseconds(5000)), 0u);
  EXPECT_EQ(buffer.unparsed(), "last");
  EXPECT_EQ(buffer.ReceiveNow(server_.get(), Clock::now() + milliseconds(5000)),
            static_cast<DWORD>(ERROR_NETNAME_DELETED));
}

}  // namespace
}  // namespace quorvel::httpd

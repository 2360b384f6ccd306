// evt_sync_socket_test.cpp: the socket layer against real loopback peers: states, the
// connected latch, the send-busy rule, time-outs and the recorded error numbers.
#include "client/http/evt_sync_socket.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/testing/scripted_server.h"
#include "client/http/socket_addr.h"
#include "client/http/winsock_error.h"
#include "platform/win32/last_error.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A host name the resolver refuses by itself (a label longer than 63 characters), so the
// test asks no name server.
const std::u16string kUnresolvableHost = std::u16string(64, u'a') + u".invalid";

// The text is taken by value because WSABUF needs a writable pointer. The copy lives until
// SendBuffers returns, which is long enough as the socket keeps no pointer to it.
bool SendText(ZEvtSyncSocket& socket, std::string text, DWORD* sent) {
  WSABUF buffer{static_cast<ULONG>(text.size()), text.data()};
  return socket.SendBuffers(&buffer, 1, sent);
}

TEST(EvtSyncSocket, ConnectSendReceiveAndPeerClose) {
  test::CScriptedServer server({[](test::CPeer& peer) {
    peer.ReadRequest();
    peer.Write("pong");
    peer.Close();
  }});
  ZEvtSyncSocket socket;
  // A numeric address needs no name server, so the test depends on loopback alone.
  ASSERT_TRUE(socket.ConnectToHost(u"127.0.0.1", server.Port()));
  EXPECT_TRUE(socket.IsConnected());
  EXPECT_EQ(socket.GetLastSocketError(), 0);
  // Connected: reused whatever the name, nothing resolved.
  EXPECT_TRUE(socket.ConnectToHost(kUnresolvableHost.c_str(), 1));

  std::string head = "GET / HTTP/1.1\r\n";
  std::string tail = "\r\n";
  // Two buffers in one call check that they arrive joined and in order; the recorded request below
  // is their concatenation.
  WSABUF buffers[2] = {{static_cast<ULONG>(head.size()), head.data()}, {static_cast<ULONG>(tail.size()), tail.data()}};
  DWORD sent = 0;
  ASSERT_TRUE(socket.SendBuffers(buffers, 2, &sent));
  EXPECT_EQ(sent, head.size() + tail.size());

  std::string received;
  // TCP may deliver "pong" in several pieces, so the loop collects until a read of 0. The bound of
  // 10 keeps a peer that never closes from holding the loop for good.
  for (int i = 0; i < 10; ++i) {
    BYTE buffer[16];
    DWORD length = sizeof buffer;
    ASSERT_TRUE(socket.ReceiveInto(buffer, &length));
    if (length == 0) break;  // the peer closed
    received.append(reinterpret_cast<char*>(buffer), length);
  }
  EXPECT_EQ(received, "pong");
  server.Join();
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET / HTTP/1.1\r\n\r\n"});

  socket.CloseConnection();
  socket.CloseConnection();  // harmless
  EXPECT_FALSE(socket.IsConnected());
}

TEST(EvtSyncSocket, ConnectedSocketSendsSmallSegmentsAtOnce) {
  test::CScriptedServer server({[](test::CPeer& peer) { peer.Close(); }});
  ZEvtSyncSocket socket;
  ASSERT_TRUE(socket.ConnectToHost(u"127.0.0.1", server.Port()));
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  // Reads the option back from the system, which shows that OpenSocket set it on the very
  // descriptor in use.
  ASSERT_EQ(getsockopt(socket.GetNativeSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);  // a request's head and body do not wait for each other's acknowledgement
  socket.CloseConnection();
  EXPECT_EQ(socket.GetNativeSocket(), -1);
  server.Join();
}

TEST(EvtSyncSocket, SendWithMoreFollowingJoinsTheNextSendInOneSegment) {
  test::CScriptedServer server({[](test::CPeer& peer) {
    peer.ReadRequest();
    peer.Close();
  }});
  ZEvtSyncSocket socket;
  ASSERT_TRUE(socket.ConnectToHost(u"127.0.0.1", server.Port()));
  std::string head = "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
  std::string body = "ping";
  WSABUF headBuffer{static_cast<ULONG>(head.size()), head.data()};
  WSABUF bodyBuffer{static_cast<ULONG>(body.size()), body.data()};
  DWORD sent = 0;
  // The 38 bytes of the head are far less than a loopback segment, so with MSG_MORE the system
  // holds them back for a short while.
  ASSERT_TRUE(socket.SendBuffers(&headBuffer, 1, &sent, true));
  EXPECT_EQ(test::DataSegmentsSent(socket.GetNativeSocket()), 0);  // held for the body
  ASSERT_TRUE(socket.SendBuffers(&bodyBuffer, 1, &sent));
  // The second send lacks the flag and releases both parts: 38 + 4 = 42 bytes in one segment.
  EXPECT_EQ(test::DataSegmentsSent(socket.GetNativeSocket()), 1);
  server.Join();
  EXPECT_EQ(server.Requests(), std::vector<std::string>{head + body});
  socket.CloseConnection();
}

TEST(EvtSyncSocket, ClosedSocketRefusesSendAndReceiveAtOnce) {
  ZEvtSyncSocket socket;
  // A wait for the latch would take these 5000 ms, so finishing within 4000 shows that both calls
  // were refused before any wait.
  socket.TimeoutMs = 5000;
  const auto start = Clock::now();
  DWORD sent = 7;
  EXPECT_FALSE(SendText(socket, "x", &sent));
  EXPECT_EQ(socket.GetLastSocketError(), WSAENOTCONN);
  BYTE buffer[4];
  // Starting from a nonzero length makes the later check for 0 show that ReceiveInto wrote it.
  DWORD length = sizeof buffer;
  EXPECT_FALSE(socket.ReceiveInto(buffer, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(socket.GetLastSocketError(), WSAENOTCONN);
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
}

TEST(EvtSyncSocket, RefusedConnectionRecordsConnRefusedAndALaterConnectWorks) {
  ZEvtSyncSocket socket;
  // The refusal may come from connect itself or from SO_ERROR after the poll; both paths translate
  // it to the same number.
  EXPECT_FALSE(socket.ConnectToHost(u"127.0.0.1", test::UnusedLoopbackPort()));
  EXPECT_EQ(socket.GetLastSocketError(), WSAECONNREFUSED);
  EXPECT_FALSE(socket.IsConnected());
  // The socket stays opened: a send gets past the finished connect and fails in the send.
  DWORD sent = 0;
  EXPECT_FALSE(SendText(socket, "x", &sent));
  EXPECT_NE(socket.GetLastSocketError(), 0);

  test::CScriptedServer server({[](test::CPeer& peer) { peer.WaitForClientClose(); }});
  // The same object connects again because OpenSocket first closes the descriptor of the refused
  // attempt.
  EXPECT_TRUE(socket.ConnectToHost(u"127.0.0.1", server.Port()));
  EXPECT_TRUE(socket.IsConnected());
  socket.CloseConnection();
}

TEST(EvtSyncSocket, HostThatDoesNotResolve) {
  ZEvtSyncSocket socket;
  // Here lastError_ holds the resolver's result as ResolveHost returned it, and no socket is
  // opened.
  EXPECT_FALSE(socket.ConnectToHost(kUnresolvableHost.c_str(), 80));
  EXPECT_EQ(socket.GetLastSocketError(), WSAHOST_NOT_FOUND);

  CSocketAddr address;
  // A null host gives the general SOCKET_ERROR, with the detail in GetLastError, unlike the failed
  // lookup above, whose code is the return value.
  EXPECT_EQ(address.ResolveHost(nullptr, u"80"), SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSA_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(address.GetAddressList(), nullptr);
  // The object that has just failed is used again, so a failed lookup must not spoil the next one.
  ASSERT_EQ(address.ResolveHost(u"127.0.0.1", u"8080"), 0);
  ASSERT_NE(address.GetAddressList(), nullptr);
  EXPECT_EQ(address.GetAddressList()->ai_socktype, SOCK_STREAM);
}

TEST(EvtSyncSocket, ConnectTimeOutThenLatchWaitsAndFails) {
  test::CFullBacklogListener listener;
  ASSERT_TRUE(listener.Ready());
  ZEvtSyncSocket socket;
  socket.TimeoutMs = 200;
  auto start = Clock::now();
  EXPECT_FALSE(socket.ConnectToHost(u"127.0.0.1", listener.Port()));
  // The limit is a little under the 200 ms of TimeoutMs to allow for clock and rounding
  // differences.
  EXPECT_GE(Clock::now() - start, milliseconds(190));
  // The 0 was stored by the successful lookup in ConnectToHost, and the time-out path does not
  // write over it.
  EXPECT_EQ(socket.GetLastSocketError(), 0);  // a time-out records nothing
  EXPECT_FALSE(socket.IsConnected());

  // Opened but never connected: the send waits out the latch, then gives WSAENOTCONN.
  start = Clock::now();
  DWORD sent = 0;
  // connectPending_ is still set from the connect, so WaitForConnectLatch polls the unfinished
  // attempt for a new 200 ms before it gives up.
  EXPECT_FALSE(SendText(socket, "x", &sent));
  EXPECT_GE(Clock::now() - start, milliseconds(190));
  EXPECT_EQ(socket.GetLastSocketError(), WSAENOTCONN);

  // The next attempt starts on a new socket and waits again.
  start = Clock::now();
  EXPECT_FALSE(socket.ConnectToHost(u"127.0.0.1", listener.Port()));
  EXPECT_GE(Clock::now() - start, milliseconds(190));
  // The lookup of this second call has replaced the WSAENOTCONN of the send with 0.
  EXPECT_EQ(socket.GetLastSocketError(), 0);
}

TEST(EvtSyncSocket, ReceiveTimeOutRecordsNothing) {
  test::CScriptedServer server({[](test::CPeer& peer) { peer.WaitForClientClose(); }});
  ZEvtSyncSocket socket;
  socket.TimeoutMs = 150;
  ASSERT_TRUE(socket.ConnectToHost(u"127.0.0.1", server.Port()));
  const auto start = Clock::now();
  BYTE buffer[8];
  DWORD length = sizeof buffer;
  // The connect has already set the latch, so the whole 150 ms is spent in the receive's own poll.
  EXPECT_FALSE(socket.ReceiveInto(buffer, &length));
  EXPECT_GE(Clock::now() - start, milliseconds(140));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(socket.GetLastSocketError(), 0);
  socket.CloseConnection();
}

TEST(EvtSyncSocket, SendTimeOutAndSecondSendWhileBusy) {
  // Declared before the server, whose script holds a reference to it, so it is destroyed after the
  // server.
  std::atomic<bool> done{false};
  test::CScriptedServer server({[&done](test::CPeer&) {
    // Reads nothing, so a large send fills both socket buffers and waits.
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(milliseconds(10));
  }});
  ZEvtSyncSocket socket;
  ASSERT_TRUE(socket.ConnectToHost(u"127.0.0.1", server.Port()));
  // Set after the connect and before the thread starts: TimeoutMs is a plain field, so it must not
  // change while a send may read it.
  socket.TimeoutMs = 1500;

  // 32 << 20 is 33,554,432 bytes, meant to be more than the socket buffers hold while the peer
  // reads nothing.
  std::vector<char> big(32 << 20, 'x');
  // Both start with values the test does not expect, so the checks show that the send wrote them.
  // They need no atomics because they are read only after the join.
  bool firstResult = true;
  DWORD firstSent = 99;
  std::atomic<bool> firstDone{false};
  std::thread first([&] {
    WSABUF buffer{static_cast<ULONG>(big.size()), big.data()};
    firstResult = socket.SendBuffers(&buffer, 1, &firstSent);
    firstDone = true;
  });
  // Try small sends until one meets the running send.
  bool sawBusy = false;
  // A small send that comes before the big one has started is simply accepted, so one try is not
  // enough. The loop also stops once the first send is over, since nothing is busy then.
  for (int i = 0; i < 1000 && !sawBusy && !firstDone; ++i) {
    std::this_thread::sleep_for(milliseconds(2));
    DWORD sent = 0;
    // The error number is looked at only after a refused send; after a successful one it could be
    // left from an earlier call.
    sawBusy = !SendText(socket, "y", &sent) && socket.GetLastSocketError() == WSAEINPROGRESS;
  }
  first.join();
  EXPECT_TRUE(sawBusy);
  EXPECT_FALSE(firstResult);
  EXPECT_EQ(firstSent, 0u);
  // This number is left from the refused small send. Had the time-out recorded an error, it would
  // have replaced it, as the first send ends later.
  EXPECT_EQ(socket.GetLastSocketError(), WSAEINPROGRESS);  // the time-out itself recorded nothing
  socket.CloseConnection();
  // Lets the peer's script stop at its next 10 ms step instead of running through all 1000 of
  // them, some 10 seconds.
  done = true;
}

}  // namespace
}  // namespace quorvel

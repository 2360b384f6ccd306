// http_client_test.cpp: whole exchanges against a scripted server on 127.0.0.1: the bytes
// of request heads, the send modes, response framing, redirects, challenges, time-outs and
// connection failures. Every failure must come back as false with its recorded cause.
#include "client/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/http/evt_sync_socket.h"
#include "client/testing/memory_socket.h"
#include "client/testing/scripted_server.h"
#include "client/http/winsock_error.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::CPeer;
using test::CScriptedServer;

// Runs exchanges over real sockets and keeps the Set-Cookie values. The callback gets a view, so
// each value is copied into a string of its own; nothing clears the list, so it grows over
// redirects and repeated exchanges of the same client.
class CTestClient : public CHttpClientT<ZEvtSyncSocket> {
 public:
  void OnCookieReceived(std::u16string_view value) override { cookies.emplace_back(value); }
  std::vector<std::u16string> cookies;
};

// Widens char by char without decoding, which is right for the ASCII text of these tests but would
// turn a UTF-8 sequence into several characters.
std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void. A
// text that does not parse therefore fails the test but still hands back a URL, and the caller
// goes on with it.
CParsedUrl UrlOf(const std::string& text) {
  CParsedUrl url;
  url.ResetParts();
  EXPECT_TRUE(url.Parse(Wide(text).c_str())) << text;
  return url;
}

CParsedUrl LoopbackUrl(uint16_t port, const std::string& pathAndQuery = "/") {
  return UrlOf("http://127.0.0.1:" + std::to_string(port) + pathAndQuery);
}

// Built from pointer and length, so zero bytes inside a body would be compared too instead of
// ending the string.
std::string Body(const CTestClient& client) {
  return std::string(reinterpret_cast<const char*>(client.GetResponseBody()), client.GetResponseBodyLength());
}

std::string Header(const CTestClient& client, const char16_t* name) {
  std::u16string value;
  if (!client.LookupResponseHeader(name, &value)) return "<none>";
  return std::string(value.begin(), value.end());
}

// Reads one request, answers it, then waits for the client to close.
CScriptedServer::Script Answer(std::string response, bool byteByByte = false) {
  // The response is captured by value because the script runs after this function has returned.
  // Waiting for the client's close leaves the end of the connection to the client, so a later
  // IsConnected check shows the client's own decision and not a close by the server.
  return [response, byteByByte](CPeer& peer) {
    if (peer.ReadRequest().empty()) return;
    byteByByte ? peer.WriteByteByByte(response) : peer.Write(response);
    peer.WaitForClientClose();
  };
}

// Reads one request, answers it and closes its side.
CScriptedServer::Script AnswerAndClose(std::string response) {
  // For responses whose end is the end of the connection, and for tests that need the client to
  // connect again. A request that comes back empty is not answered.
  return [response](CPeer& peer) {
    if (peer.ReadRequest().empty()) return;
    peer.Write(response);
    peer.Close();
  };
}

// An array and not a pointer, so that sizeof works on it; users of sizeof must subtract 1 to leave
// out the terminating zero.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// ---- request heads and send modes ------------------------------------------------------

TEST(HttpClient, GetWithoutOptionsSendsTheBareHead) {
  CScriptedServer server({Answer(kOk)});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(server.Port(), "/a/b?x=1");
  ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_EQ(client.GetLastReadResult(), ReadOk);
  EXPECT_EQ(Body(client), "ok");
  EXPECT_TRUE(client.GetSocket().IsConnected());  // kept for the next exchange
  // The script is still waiting for this close, so it comes before Join; Requests is read after
  // Join, when the script has finished.
  client.CloseConnection();
  server.Join();
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /a/b?x=1 HTTP/1.1\r\n"
                                                        "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                                                        "User-Agent: Quorvel-Native/8.00\r\n"
                                                        "\r\n"});
}

// A memory socket that keeps the bytes sent, for targets no test can listen at (port 80).
class CRecordingSocket : public CMemorySocket {
 public:
  // Records the buffers before passing them on, so `bytes` holds what was offered for sending,
  // even if the base class then failed. The client keeps its socket as a TSocket member, so its
  // calls reach this version through the static type.
  bool SendBuffers(const WSABUF* buffers, DWORD count, DWORD* sent, bool moreFollows = false) {
    for (DWORD i = 0; i < count; ++i) bytes.append(reinterpret_cast<const char*>(buffers[i].buf), buffers[i].len);
    return CMemorySocket::SendBuffers(buffers, count, sent, moreFollows);
  }
  std::string bytes;
};

// Port 80 is left out of the Host line whether the URL names it or not. Port 443 is written, since
// the scheme is still http and its default is 80. Ports 1 and 65535 cover the two ends of the
// range.
TEST(HttpClient, HostLineNamesThePortUnlessItIsTheDefault) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://svc.example/p", "svc.example"},
      {"http://svc.example:80/p", "svc.example"},
      {"http://svc.example:8080/p", "svc.example:8080"},
      {"http://127.0.0.1:1/p", "127.0.0.1:1"},
      {"http://127.0.0.1:65535/p", "127.0.0.1:65535"},
      {"http://svc.example:443/p", "svc.example:443"},
  };
  for (const Case& c : cases) {
    CHttpClientT<CRecordingSocket> client;
    client.GetSocket().Answer(reinterpret_cast<const BYTE*>(kOk), sizeof kOk - 1);
    const CParsedUrl url = UrlOf(c.url);
    ASSERT_TRUE(client.ExecuteRequest(&url, nullptr)) << c.url;
    EXPECT_EQ(client.GetSocket().bytes,
              std::string("GET /p HTTP/1.1\r\nHost: ") + c.host + "\r\nUser-Agent: Quorvel-Native/8.00\r\n\r\n")
        << c.url;
  }
}

// The head expected for PostOptions on a direct connection: the length and type of the body come
// first, then the caller's additional headers, then Host and User-Agent. Through a proxy the order
// differs, as ProxyHeadCarriesTheWholeTarget shows. Content-Length must be kept in step with the
// five body bytes of PostOptions.
std::string PostHead(uint16_t port) {
  return "POST /bin/Quorvel.dll?Handler=Default HTTP/1.1\r\n"
         "Content-Length: 5\r\n"
         "Content-Type: text/xml; charset=utf-8\r\n"
         "SOAPAction: \"#ConTempFah2Cel\"\r\n"
         "Accept: text/xml\r\n"
         "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
         "User-Agent: Quorvel-Native/8.00\r\n"
         "\r\n";
}

struct SendLog {
  std::vector<DWORD> sends;
  bool answer = true;
};

// The size is logged before the answer is given, so a send that the callback refuses is in the log
// as well. The argument is the address of a SendLog, which must outlive the exchange.
bool LogSend(DWORD bytes, DWORD_PTR argument) {
  auto* log = reinterpret_cast<SendLog*>(argument);
  log->sends.push_back(bytes);
  return log->answer;
}

struct Pieces {
  std::vector<std::string> pieces;
  size_t next = 0;
};

// Hands out a pointer into the strings of the Pieces object without copying, so that object must
// stay alive and unchanged during the send. Returning false means there are no more pieces; if
// that comes before BodyLength bytes were supplied, the exchange fails.
bool SupplyPiece(BYTE** buffer, DWORD* length, DWORD_PTR argument) {
  auto* supply = reinterpret_cast<Pieces*>(argument);
  if (supply->next == supply->pieces.size()) return false;
  std::string& piece = supply->pieces[supply->next++];
  *buffer = reinterpret_cast<BYTE*>(piece.data());
  *length = static_cast<DWORD>(piece.size());
  return true;
}

// The body is static because the options carry just a pointer to it, and they are returned by
// value. ModeBits and the block sizes keep their defaults, which the redirect and proxy tests rely
// on; `log` must live as long as the options are used.
HttpRequestOptions PostOptions(SendLog* log) {
  static const BYTE kBody[] = {'h', 'e', 'l', 'l', 'o'};
  HttpRequestOptions options;
  options.AdditionalHeaders = u"SOAPAction: \"#ConTempFah2Cel\"\r\nAccept: text/xml\r\n";
  options.Verb = u"POST";
  options.ContentType = u"text/xml; charset=utf-8";
  options.BodyLength = 5;
  options.BodyBytes = kBody;
  options.TimeoutMs = 5000;
  options.AfterSendCallback = &LogSend;
  options.SendCallbackArg = reinterpret_cast<DWORD_PTR>(log);
  return options;
}

// Checks the same request at two levels: the sizes reported to the callback and the bytes that
// reach the server. In blocks of 2 the head goes out alone (0 body bytes), then 2, 2 and 1 bytes
// of "hello"; in whole mode one send carries the head and all 5 bytes.
TEST(HttpClient, PostSendsHeadAndBodyInEveryMode) {
  struct Case {
    const char* name;
    DWORD modeBits;
    DWORD blockBytes;
    std::vector<std::string> pieces;
    std::vector<DWORD> sends;  // the first also carries the head
    // On the wire: blocks known to be followed wait for the next send. Unflagged sends may
    // still be merged by the kernel's autocorking under load, so they have no fixed count (-1).
    int segments;
  } cases[] = {
      {"in blocks of 2", HttpOptCheckStatus | HttpOptBodyInBlocks, 2, {}, {0, 2, 2, 1}, 1},
      {"in one block", HttpOptCheckStatus | HttpOptBodyInBlocks, 4096, {}, {0, 5}, 1},
      {"whole", HttpOptCheckStatus, 4096, {}, {5}, 1},
      {"from the supplier", HttpOptCheckStatus | HttpOptBodyFromCallback, 4096, {"he", "llo"}, {0, 2, 3}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedServer server({Answer(kOk)});
    CTestClient client;
    SendLog log;
    Pieces supply{c.pieces};
    HttpRequestOptions options = PostOptions(&log);
    options.ModeBits = c.modeBits;
    options.SendBlockBytes = c.blockBytes;
    // Set for every case, though one alone has the bit for it. In the others `pieces` is empty, so
    // a client that asked the supplier anyway would get false at once and the exchange would fail.
    options.ChunkSupplier = &SupplyPiece;
    options.ChunkCallbackArg = reinterpret_cast<DWORD_PTR>(&supply);
    const CParsedUrl url = LoopbackUrl(server.Port(), "/bin/Quorvel.dll?Handler=Default");
    ASSERT_TRUE(client.ExecuteRequest(&url, &options));
    const std::string head = PostHead(server.Port());
    std::vector<DWORD> sends = c.sends;
    // The length of the head depends on the digits of the port, which is known only at run time,
    // so the table holds body bytes and the head is added here.
    sends[0] += static_cast<DWORD>(head.size());
    EXPECT_EQ(log.sends, sends);
    if (c.segments >= 0) {
      // Asks about the native socket, so it has to come before CloseConnection.
      EXPECT_EQ(test::DataSegmentsSent(client.GetSocket().GetNativeSocket()), c.segments);
    }
    client.CloseConnection();
    server.Join();
    EXPECT_EQ(server.Requests(), std::vector<std::string>{head + "hello"});
  }
}

// Three ways to send fewer than the 5 bytes that Content-Length has announced: no body pointer, a
// supplier that ends after "he", and a callback that answers false. The server would wait for the
// rest, so the client must give up without reading a response; status -1 and ReadNotStarted show
// that it did.
TEST(HttpClient, SendsShortOfTheBodyLengthFail) {
  struct Case {
    const char* name;
    bool nullBody;
    DWORD modeBits;
    std::vector<std::string> pieces;
    bool callbackAnswer;
  } cases[] = {
      {"no body bytes", true, HttpOptCheckStatus, {}, true},
      {"supplier ends early", false, HttpOptCheckStatus | HttpOptBodyFromCallback, {"he"}, true},
      {"callback aborts blocks", false, HttpOptCheckStatus | HttpOptBodyInBlocks, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Does not try to read a request, because a complete one does not arrive in these cases.
    CScriptedServer server({[](CPeer& peer) { peer.WaitForClientClose(); }});
    CTestClient client;
    SendLog log;
    log.answer = c.callbackAnswer;
    Pieces supply{c.pieces};
    HttpRequestOptions options = PostOptions(&log);
    options.ModeBits = c.modeBits;
    options.ChunkSupplier = &SupplyPiece;
    options.ChunkCallbackArg = reinterpret_cast<DWORD_PTR>(&supply);
    if (c.nullBody) options.BodyBytes = nullptr;
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_FALSE(client.ExecuteRequest(&url, &options));
    EXPECT_EQ(client.GetStatusCode(), -1);
    EXPECT_EQ(client.GetLastReadResult(), ReadNotStarted);
    EXPECT_FALSE(client.GetSocket().IsConnected());  // closed after the failed send
    server.Join();
    EXPECT_EQ(server.Connections(), 1u);
  }
}

// With a proxy the request line carries the absolute URL, and the Host line, which still names the
// target and not the proxy, moves ahead of Content-Length. The empty ContentType is sent as a
// header without a value.
TEST(HttpClient, ProxyHeadCarriesTheWholeTarget) {
  CScriptedServer proxy({Answer(kOk)});
  CTestClient client;
  client.SetProxy(u"127.0.0.1", proxy.Port());
  SendLog log;
  HttpRequestOptions options = PostOptions(&log);
  options.ContentType = u"";
  // The target's host is never resolved: every connection goes to the proxy.
  const CParsedUrl url = UrlOf("http://service.invalid:8081/p?q");
  ASSERT_TRUE(client.ExecuteRequest(&url, &options));
  client.CloseConnection();
  proxy.Join();
  EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"POST http://service.invalid:8081/p?q HTTP/1.1\r\n"
                                                       "Host: service.invalid:8081\r\n"
                                                       "Content-Length: 5\r\n"
                                                       "Content-Type: \r\n"
                                                       "SOAPAction: \"#ConTempFah2Cel\"\r\n"
                                                       "Accept: text/xml\r\n"
                                                       "User-Agent: Quorvel-Native/8.00\r\n"
                                                       "\r\n"
                                                       "hello"});
}

// These texts pass Parse, as UrlOf checks, so the refusal comes from ExecuteRequest: the wrong
// scheme in the first two, no host in "http:/nohost". A null URL is refused too and not
// dereferenced.
TEST(HttpClient, TargetsThatAreNotHttpFailBeforeConnecting) {
  CTestClient client;
  for (const char* text : {"https://127.0.0.1/", "ftp://127.0.0.1/", "http:/nohost"}) {
    const CParsedUrl url = UrlOf(text);
    EXPECT_FALSE(client.ExecuteRequest(&url, nullptr)) << text;
    EXPECT_FALSE(client.GetSocket().IsConnected());
  }
  EXPECT_FALSE(client.ExecuteRequest(nullptr, nullptr));
}

// ---- reading responses -----------------------------------------------------------------

struct ReadCase {
  // One response and what the client must make of it. `status` and `read` are checked for failures
  // as well, since they are how a caller learns the cause.
  const char* name;
  std::string response;
  bool byteByByte;
  bool ok;
  int32_t status;
  HttpReadResult read;
  std::string body;
  std::vector<std::pair<std::u16string, std::string>> headers = {};
};

TEST(HttpClient, ResponseTable) {
  // Exactly kMaxHeaderPartBytes long. The limit is exclusive: a name or value of 1024 bytes makes
  // the client drop that line, while big.substr(1), with 1023 bytes, is kept.
  const std::string big(1024, 'v');
  const std::string chunk5000(5000, 'c');
  char size5000[16];
  // Chunk sizes are hexadecimal, so 5000 becomes "1388".
  std::snprintf(size5000, sizeof size5000, "%x", 5000);
  // Some sizes sit on limits. The chunk size 80000000 is 2147483648, one more than INT32_MAX, and
  // 1000000000 is 2 to the power of 36, which does not fit in 32 bits. A status number too large
  // for int32_t is recorded as INT32_MAX. In "chunked byte by byte" the size "A" stands for the 10
  // digits that follow.
  const ReadCase cases[] = {
      {"length body byte by byte", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, true, 200, ReadOk,
       "hello"},
      {"interim 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true, 200,
       ReadOk, "ok"},
      {"interim 100 byte by byte", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       true, true, 200, ReadOk, "ok"},
      {"bad status line", "HTTP/1.1 abc\r\n\r\n", false, false, -1, ReadBadStatusLine, ""},
      {"status line without end", "HTTP/1.1 99999999999 X\r\n\r\n", false, false, INT32_MAX, ReadBadHeaders, ""},
      {"folded header", "HTTP/1.1 200 OK\r\nX-Fold: a\r\n b\r\nContent-Length: 0\r\n\r\n", false, true, 200, ReadOk,
       "", {{u"X-Fold", "a\r\n b"}}},
      {"1024-byte value ignored", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nX-Small: s\r\nContent-Length: 0\r\n\r\n",
       false, true, 200, ReadOk, "", {{u"X-Big", "<none>"}, {u"X-Small", "s"}}},
      {"1023-byte value kept", "HTTP/1.1 200 OK\r\nX-Big: " + big.substr(1) + "\r\nContent-Length: 0\r\n\r\n",
       false, true, 200, ReadOk, "", {{u"X-Big", big.substr(1)}}},
      {"1024-byte name ignored", "HTTP/1.1 200 OK\r\n" + big + ": x\r\nContent-Length: 0\r\n\r\n", false, true, 200,
       ReadOk, "", {{Wide(big), "<none>"}}},
      {"lines without colon ignored", "HTTP/1.1 200 OK\r\nnonsense\r\nA:\r\nContent-Length: 0\r\n\r\n", false, true,
       200, ReadOk, "", {{u"A", ""}, {u"nonsense", "<none>"}}},
      {"two set-cookie lines", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Length: 0\r\n\r\n",
       false, true, 200, ReadOk, "", {{u"SET-COOKIE", "a=1,b=2"}}},
      {"more bytes held than the length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789abcde", false, true,
       200, ReadOk, "0123456789abcde"},
      {"negative length reads nothing", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, true, 200, ReadOk, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, true, 200,
       ReadOk, "hello"},
      {"chunked byte by byte", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
       true, true, 200, ReadOk, "abc0123456789"},
      {"chunk larger than the work buffer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size5000) + "\r\n" + chunk5000 +
           "\r\n1\r\nx\r\n0\r\n\r\n",
       false, true, 200, ReadOk, chunk5000 + "x"},
      {"trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X\r\n\r\n2\r\nhi\r\n0\r\nX: 1\r\n\r\n",
       false, true, 200, ReadOk, "hi", {{u"X", "1"}, {u"Trailer", "X"}}},
      {"trailers byte by byte",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X\r\n\r\n2\r\nhi\r\n0\r\nX: 1\r\nY: 2\r\n\r\n", true,
       true, 200, ReadOk, "hi", {{u"X", "1"}, {u"Y", "2"}}},
      {"chunk size too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", false, false, 200,
       ReadChunkedBodyFailed, ""},
      {"chunk size overflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000\r\n", false, false,
       200, ReadChunkedBodyFailed, ""},
      {"chunk data not ended by CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhiXX0\r\n\r\n",
       false, false, 200, ReadChunkedBodyFailed, ""},
      {"chunk size line without digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", false, false,
       200, ReadChunkedBodyFailed, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With byteByByte the same kind of response arrives in tiny pieces, so line ends, size lines
    // and the empty line after the head can be split between receives; the parser has to resume
    // where it stopped.
    CScriptedServer server({Answer(c.response, c.byteByByte)});
    CTestClient client;
    HttpRequestOptions options;
    // Bounds how long a case can hang if the client waits for bytes that do not come.
    options.TimeoutMs = 3000;
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_EQ(client.ExecuteRequest(&url, &options), c.ok);
    EXPECT_EQ(client.GetStatusCode(), c.status);
    EXPECT_EQ(client.GetLastReadResult(), c.read);
    EXPECT_EQ(Body(client), c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(Header(client, name.c_str()), value);
    if (!c.ok) {
      EXPECT_FALSE(client.GetSocket().IsConnected());
    }
    client.CloseConnection();
  }
}

struct ReceiveLog {
  std::vector<DWORD> receives;
  size_t refuseAt = SIZE_MAX;  // the receive whose callback answers false
};

// Logs first and compares afterwards, so refuseAt counts from 1: with 2 the second receive is
// refused. The default SIZE_MAX is not reached, so nothing is refused.
bool LogReceive(DWORD bytes, DWORD_PTR argument) {
  auto* log = reinterpret_cast<ReceiveLog*>(argument);
  log->receives.push_back(bytes);
  return log->receives.size() != log->refuseAt;
}

TEST(HttpClient, ReceiveBlocksAndTheReceiveCallback) {
  // More body than one head read takes, so the body always needs receives of its own.
  const std::string body(5000, 'b');
  // The head has 41 bytes, so the response has 5041. A first read of at most kHeadReadBytes (2048)
  // leaves at least 2993 bytes for the body receives, which is what lets "body refused" strike at
  // the second receive. The same refusal is recorded as ReadSocketFailed during the head and as
  // ReadBodyFailed during the body.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body;
  struct Case {
    const char* name;
    DWORD blockBytes;
    size_t refuseAt;
    bool ok;
    HttpReadResult read;
  } cases[] = {
      {"small blocks", 7, SIZE_MAX, true, ReadOk},
      {"default block", 0, SIZE_MAX, true, ReadOk},
      {"large blocks", 100000, SIZE_MAX, true, ReadOk},
      {"head refused", 4096, 1, false, ReadSocketFailed},
      {"body refused", 7, 2, false, ReadBodyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedServer server({Answer(response)});
    CTestClient client;
    ReceiveLog log;
    log.refuseAt = c.refuseAt;
    HttpRequestOptions options;
    options.ReceiveBlockBytes = c.blockBytes;
    options.AfterReceiveCallback = &LogReceive;
    options.ReadCallbackArg = reinterpret_cast<DWORD_PTR>(&log);
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_EQ(client.ExecuteRequest(&url, &options), c.ok);
    EXPECT_EQ(client.GetLastReadResult(), c.read);
    if (c.ok) {
      EXPECT_EQ(Body(client), body);
      size_t total = 0;
      for (DWORD n : log.receives) total += n;
      // Counts the head along with the body, so a byte reported twice, or taken without a report,
      // would show here.
      EXPECT_EQ(total, response.size());  // every receive was reported
    } else {
      // The refused receive is the last one: the client must not go on reading after the callback
      // has said no.
      EXPECT_EQ(log.receives.size(), c.refuseAt);
    }
    client.CloseConnection();
  }
}

// The interim response stays in the buffer, and the offsets lead past it. It is 25 bytes long, so
// the final status line starts at 25; its head takes 38 bytes, and the body would begin at 63.
TEST(HttpClient, InterimResponseIsSkippedToTheFinalStatusLine) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  CScriptedServer server({Answer(interim + kOk)});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(server.Port());
  ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(client.GetResponseStartOffset(), interim.size());
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  EXPECT_EQ(client.GetHeaderBlockLength(), head.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(client.GetResponseBuffer().Data()) + interim.size(), head.size()),
            head);
}

// The header table joins repeated lines with a comma, as "a=1,b=2" in ResponseTable shows, so this
// callback is where the cookies can still be told apart.
TEST(HttpClient, CookiesAreReportedOnePerLine) {
  CScriptedServer server({Answer("HTTP/1.1 204 No Content\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n")});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(server.Port());
  ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(client.cookies, (std::vector<std::u16string>{u"a=1", u"b=2"}));
}

// The chunk framing is removed on the way in: size lines, their line ends, the last chunk and the
// trailer do not appear in the buffer. What remains is the head followed at once by "hello", so
// the body is one unbroken run of bytes.
TEST(HttpClient, ChunkedBodyFollowsTheHeadDirectly) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X\r\n\r\n";
  CScriptedServer server({Answer(head + "5\r\nhello\r\n0\r\nX: 1\r\n\r\n")});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(server.Port());
  ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(client.GetResponseStartOffset(), 0u);
  const CResponseBuffer& buffer = client.GetResponseBuffer();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length()), head + "hello");
}

TEST(HttpClient, BodiesEndedByTheConnection) {
  // Closed by the server: success, and the connection is not reused.
  {
    // Without Content-Length or chunks the body runs to the end of the connection, so that
    // connection cannot carry another exchange. The second script serves the new connection that
    // the next request has to open.
    CScriptedServer server({AnswerAndClose("HTTP/1.0 200 OK\r\n\r\nuntil the end"), Answer(kOk)});
    CTestClient client;
    const CParsedUrl url = LoopbackUrl(server.Port());
    ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
    EXPECT_EQ(Body(client), "until the end");
    EXPECT_FALSE(client.GetSocket().IsConnected());
    ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));  // a new connection
    EXPECT_EQ(Body(client), "ok");
    client.CloseConnection();
    server.Join();
    EXPECT_EQ(server.Connections(), 2u);
  }
  // Left open: the body ends after the time-out without data, which is also success.
  {
    CScriptedServer server({[](CPeer& peer) {
      peer.ReadRequest();
      peer.WriteByteByByte("HTTP/1.1 200 OK\r\n\r\npart");
      peer.WaitForClientClose();
    }});
    CTestClient client;
    HttpRequestOptions options;
    // This is also how long the client waits after "part" before it takes the body as ended. It
    // must stay well above the gaps between the single bytes, or the body would be cut too early.
    options.TimeoutMs = 1000;
    const CParsedUrl url = LoopbackUrl(server.Port());
    ASSERT_TRUE(client.ExecuteRequest(&url, &options));
    EXPECT_EQ(Body(client), "part");
    EXPECT_FALSE(client.GetSocket().IsConnected());
  }
}

// Where closeAfter is set, the end of the connection stops the read; the other case leaves the
// connection open. Unlike a body without framing, a chunked one that stops before its last chunk
// is a failure, and the data already decoded is not offered: even "hello" from a whole chunk
// leaves a body length of 0.
TEST(HttpClient, ChunkedBodiesThatNeverComplete) {
  struct Case {
    const char* name;
    std::string body;
    bool closeAfter;
  } cases[] = {
      {"extension", "5;x=y\r\nhello\r\n0\r\n\r\n", false},
      {"cut short", "5\r\nhel", true},
      {"no last chunk", "5\r\nhello\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n" + c.body;
    CScriptedServer server({c.closeAfter ? AnswerAndClose(response) : Answer(response)});
    CTestClient client;
    HttpRequestOptions options;
    options.TimeoutMs = 300;
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_FALSE(client.ExecuteRequest(&url, &options));
    EXPECT_EQ(client.GetLastReadResult(), ReadChunkedBodyFailed);
    EXPECT_EQ(client.GetStatusCode(), 500);
    EXPECT_EQ(Header(client, u"Connection"), "keep-alive");  // the table stays
    EXPECT_EQ(client.GetResponseBuffer().Length(), 0u);      // the head is gone
    EXPECT_EQ(client.GetResponseBodyLength(), 0u);
    // Closed in spite of "Connection: keep-alive", because the position in the stream is unknown
    // after a broken body.
    EXPECT_FALSE(client.GetSocket().IsConnected());
  }
}

// The script does not close by itself, so the closed socket is the client's doing. "Close" and
// "close" must both be recognised. In the second case 2 of 9 bytes arrive and the wait runs out
// after 300 ms; the status stays 200, and the read result alone tells of the missing bytes.
TEST(HttpClient, ConnectionCloseClosesAfterTheBody) {
  struct Case {
    const char* name;
    std::string response;
    bool ok;
  } cases[] = {
      {"complete", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", true},
      {"body cut short", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 9\r\n\r\nok", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedServer server({Answer(c.response)});
    CTestClient client;
    HttpRequestOptions options;
    options.TimeoutMs = 300;
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_EQ(client.ExecuteRequest(&url, &options), c.ok);
    EXPECT_EQ(client.GetLastReadResult(), c.ok ? ReadOk : ReadBodyFailed);
    EXPECT_EQ(client.GetStatusCode(), 200);
    EXPECT_FALSE(client.GetSocket().IsConnected());
  }
}

// The response is read completely in each case, so GetLastReadResult is ReadOk even where the
// exchange fails; a caller has to look at the status for the cause. A refused status also closes
// the connection, which is why IsConnected is compared with the expected result.
TEST(HttpClient, StatusDecidesTheResult) {
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {201, true}, {206, true}, {304, true}, {305, true}, {207, false},
               {300, false}, {307, false}, {404, false}, {500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CScriptedServer server({Answer("HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Length: 0\r\n\r\n")});
    CTestClient client;
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_EQ(client.ExecuteRequest(&url, nullptr), c.ok);
    EXPECT_EQ(client.GetStatusCode(), c.status);
    EXPECT_EQ(client.GetLastReadResult(), ReadOk);
    EXPECT_EQ(client.GetSocket().IsConnected(), c.ok);
    client.CloseConnection();
  }
}

// ---- redirects -------------------------------------------------------------------------

std::string Redirect(const std::string& location, const std::string& extra = "") {
  // The zero Content-Length ends the response without closing, so the connection can be used for
  // the next request. `extra` is inserted as it is and must bring its own line ends.
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// The redirect repeats the whole request: a 302 does not turn the POST into a GET, and the body
// and additional headers are sent again. Both requests are read by one script, so they must arrive
// over one connection.
TEST(HttpClient, RedirectToTheSameHostResendsOverTheOpenConnection) {
  CScriptedServer server({[](CPeer& peer) {
    peer.ReadRequest();
    peer.Write(Redirect("/next"));
    peer.ReadRequest();
    peer.Write(kOk);
    peer.WaitForClientClose();
  }});
  CTestClient client;
  SendLog log;
  HttpRequestOptions options = PostOptions(&log);
  const CParsedUrl url = LoopbackUrl(server.Port(), "/bin/Quorvel.dll?Handler=Default");
  ASSERT_TRUE(client.ExecuteRequest(&url, &options));
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_EQ(Body(client), "ok");
  client.CloseConnection();
  server.Join();
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], PostHead(server.Port()) + "hello");
  // The relative target keeps the query part of the first one.
  std::string second = PostHead(server.Port()) + "hello";
  // Position 5 is just after "POST ". Only the path is replaced, so "?Handler=Default" stays
  // behind the new one.
  second.replace(5, std::string("/bin/Quorvel.dll").size(), "/next");
  EXPECT_EQ(requests[1], second);
  EXPECT_EQ(server.Connections(), 1u);
}

// Here the first connection cannot be reused, so the redirected request must reach the second
// script. The 20 characters compared are the full request line with its CR LF.
TEST(HttpClient, RedirectWithConnectionCloseUsesANewConnection) {
  CScriptedServer server({AnswerAndClose(Redirect("/next", "Connection: close\r\n")), Answer(kOk)});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(server.Port(), "/first");
  ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(Body(client), "ok");
  client.CloseConnection();
  server.Join();
  EXPECT_EQ(server.Connections(), 2u);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].substr(0, 20), "GET /next HTTP/1.1\r\n");
}

// The client tries only the first address of a name; the scripted servers listen on 127.0.0.1.
bool LocalhostResolvesToIpv4First() {
  // Checks the first entry of the list alone, since that is the one the client would try. The
  // socket type is given so that the lookup does not return the same address for several types.
  // The address is in network byte order, hence htonl, and it is read before the list is freed.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo("localhost", "80", &hints, &list) != 0 || !list) return false;
  const bool ipv4 = list->ai_family == AF_INET &&
                    reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  freeaddrinfo(list);
  return ipv4;
}

TEST(HttpClient, RedirectToAnotherHost) {
  if (!LocalhostResolvesToIpv4First()) GTEST_SKIP() << "localhost resolves to ::1 first on this machine";
  // Created before the first server, because its port is needed for the Location text.
  CScriptedServer other({Answer(kOk)});
  const std::string location = "http://localhost:" + std::to_string(other.Port()) + "/there?y=2";
  CScriptedServer first({Answer(Redirect(location))});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(first.Port());
  ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(client.GetStatusCode(), 200);
  // After the exchange the target URL is that of the last redirect and not the one passed in. An
  // absolute Location also brings its own query part, so "y=2" is sent and nothing is taken over
  // from the first URL.
  EXPECT_EQ(std::u16string(client.GetTargetUrl().GetHostName()), u"localhost");
  client.CloseConnection();
  other.Join();
  first.Join();
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0],
            "GET /there?y=2 HTTP/1.1\r\nHost: localhost:" + std::to_string(other.Port()) +
                "\r\nUser-Agent: Quorvel-Native/8.00\r\n\r\n");
}

// "c" replaces the last segment of /a/b, "/d/e" replaces the whole path, and the blanks around "
// /f " are dropped. In each case the old "?q" is put behind the result.
TEST(HttpClient, RelativeLocationKeepsTheQueryPart) {
  struct Case {
    const char* location;
    const char* requestLine;
  } cases[] = {
      {"c", "GET /a/c?q HTTP/1.1\r\n"},
      {"/d/e", "GET /d/e?q HTTP/1.1\r\n"},
      {" /f ", "GET /f?q HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // Capturing by reference is fine here: `c` refers to an element of `cases`, which outlives the
    // server of this round.
    CScriptedServer server({[&c](CPeer& peer) {
      peer.ReadRequest();
      peer.Write(Redirect(c.location));
      peer.ReadRequest();
      peer.Write(kOk);
      peer.WaitForClientClose();
    }});
    CTestClient client;
    const CParsedUrl url = LoopbackUrl(server.Port(), "/a/b?q");
    ASSERT_TRUE(client.ExecuteRequest(&url, nullptr));
    client.CloseConnection();
    server.Join();
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[1].substr(0, std::string(c.requestLine).size()), c.requestLine);
  }
}

// Calls the resolving step directly, with no connection, and the base set by SetTargetUrlText. An
// empty Location gives the directory of the base, /a/, with the query part kept.
TEST(HttpClient, ResolveRedirectTargetCases) {
  CTestClient client;
  ASSERT_TRUE(client.SetTargetUrlText(u"http://h:8080/a/b?q", 80));
  struct Case {
    std::u16string location;
    bool ok;
    std::u16string resolved;
  } cases[] = {
      {u"http://x/y", true, u"http://x/y"},
      {u" http://x/y ", true, u" http://x/y "},  // absolute: left exactly as it was
      {u"c", true, u"http://h:8080/a/c?q"},
      {u"/z", true, u"http://h:8080/z?q"},
      {u"", true, u"http://h:8080/a/?q"},
  };
  for (const Case& c : cases) {
    std::u16string location = c.location;
    EXPECT_EQ(client.ResolveRedirectTarget(&location), c.ok);
    EXPECT_EQ(location, c.resolved);
  }
}

// A 302 without Location counts as a normal answer and succeeds. With HttpOptCheckStatus alone,
// redirects are not followed and their status fails the exchange. A Location with another scheme
// is refused after it has been read, so the status stays 302. The single request shows that
// nothing was sent again.
TEST(HttpClient, RedirectsThatEndTheExchange) {
  struct Case {
    const char* name;
    std::string response;
    DWORD modeBits;
    bool ok;
    int status;
  } cases[] = {
      {"no location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 11, true, 302},
      {"not followed", Redirect("/next"), HttpOptCheckStatus, false, 302},
      {"303 not followed", "HTTP/1.1 303 See Other\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", HttpOptCheckStatus,
       false, 303},
      {"to another scheme", Redirect("https://127.0.0.1/"), 11, false, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedServer server({Answer(c.response)});
    CTestClient client;
    HttpRequestOptions options;
    options.ModeBits = c.modeBits;
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_EQ(client.ExecuteRequest(&url, &options), c.ok);
    EXPECT_EQ(client.GetStatusCode(), c.status);
    client.CloseConnection();
    server.Join();
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(HttpClient, RedirectLoopEnds) {
  std::atomic<int> answered{0};
  CScriptedServer server({[&answered](CPeer& peer) {
    // The cap of 50 and the 2 seconds per request end the script even if the client did not stop;
    // normally the client's close makes ReadRequest come back empty.
    for (int i = 0; i < 50 && !peer.ReadRequest(std::chrono::seconds(2)).empty(); ++i) {
      peer.Write(Redirect("/loop"));
      ++answered;
    }
  }});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(server.Port(), "/loop");
  EXPECT_FALSE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(client.GetStatusCode(), 302);
  EXPECT_FALSE(client.GetSocket().IsConnected());
  server.Join();
  // The first request and ten followed redirects make 11 answers; the eleventh 302 would be one
  // redirect too many. Join comes first so that the count is final.
  EXPECT_EQ(answered, CTestClient::kMaxRedirects + 1);
}

// ---- challenges ------------------------------------------------------------------------

class CRecordingAuthentication : public IHttpAuthentication {
 public:
  // Keeps what it was asked with, so a test can tell an object that was passed over (`seen` is
  // empty) from one that was asked. `answer` becomes the result of the challenge.
  bool RespondToChallenge(const char16_t* challenge, bool forProxy) override {
    seen.emplace_back(challenge);
    proxy = forProxy;
    return answer;
  }
  std::vector<std::u16string> seen;
  bool proxy = false;
  bool answer = true;
};

// With nothing registered the exchange fails, but the full challenge text, including the realm,
// stays readable through GetChallenges. A 401 takes it from WWW-Authenticate and a 407 from
// Proxy-Authenticate.
TEST(HttpClient, ChallengesWithoutAnAnswerAreRefused) {
  struct Case {
    int status;
    const char* header;
  } cases[] = {{401, "WWW-Authenticate"}, {407, "Proxy-Authenticate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CScriptedServer server({Answer("HTTP/1.1 " + std::to_string(c.status) + " No\r\n" + c.header +
                                   ": Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n")});
    CTestClient client;
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_FALSE(client.ExecuteRequest(&url, nullptr));
    EXPECT_EQ(client.GetStatusCode(), c.status);
    EXPECT_EQ(client.GetChallenges(), std::vector<std::u16string>{u"Basic realm=\"r\""});
    EXPECT_FALSE(client.GetSocket().IsConnected());
  }
}

// Negotiate comes first in the response, but its entry is marked as skipped, so the client moves
// on to the second challenge. "basic" finds the entry "BASIC" regardless of case, and the object
// receives the whole challenge, "basic x". The script answers one request, so the true result
// comes from the object's answer and not from a repeated request.
TEST(HttpClient, RegisteredAuthenticationAnswersOnLoopback) {
  CScriptedServer server({Answer("HTTP/1.1 407 No\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: basic x\r\n"
                                 "Content-Length: 0\r\n\r\n")});
  CTestClient client;
  CRecordingAuthentication skipped;
  CRecordingAuthentication basic;
  client.AddAuthentication(u"Negotiate", &skipped, true);
  client.AddAuthentication(u"BASIC", &basic, false);
  const CParsedUrl url = LoopbackUrl(server.Port());
  EXPECT_TRUE(client.ExecuteRequest(&url, nullptr));
  EXPECT_TRUE(skipped.seen.empty());
  EXPECT_EQ(basic.seen, std::vector<std::u16string>{u"basic x"});
  EXPECT_TRUE(basic.proxy);
}

// Calls AnswerChallenge without an exchange. Both calls return false, for different reasons: first
// the policy refuses example.com, then, with the policy switched off, there is no challenge to
// match against the registry.
TEST(HttpClient, ZonePolicyRefusesOtherHostsWithoutAskingTheRegistry) {
  CTestClient client;
  CRecordingAuthentication basic;
  client.AddAuthentication(u"Basic", &basic, false);
  ASSERT_TRUE(client.SetTargetUrlText(u"http://example.com/", 80));
  EXPECT_FALSE(client.AnswerChallenge(false));
  EXPECT_TRUE(basic.seen.empty());
  client.SetSkipZoneCheck(true);
  EXPECT_FALSE(client.AnswerChallenge(false));  // no challenge has arrived yet
}

// ---- time-outs and connection failures -------------------------------------------------

TEST(HttpClient, ConnectTimeOut) {
  test::CFullBacklogListener listener;
  ASSERT_TRUE(listener.Ready());
  CTestClient client;
  HttpRequestOptions options;
  options.TimeoutMs = 200;
  const CParsedUrl url = LoopbackUrl(listener.Port());
  const auto start = Clock::now();
  EXPECT_FALSE(client.ExecuteRequest(&url, &options));
  // Slightly below the 200 ms that were set, to allow for timer rounding; the point is that the
  // client waited and was not refused at once.
  EXPECT_GE(Clock::now() - start, milliseconds(190));
  EXPECT_EQ(client.GetStatusCode(), -1);
  EXPECT_EQ(client.GetSocket().GetLastSocketError(), 0);  // a time-out records nothing
}

// The peer does not read, so the 32 MiB body fills the socket buffers and the send stalls until
// the 300 ms run out. A small body would fit into the buffers and the send would succeed.
TEST(HttpClient, SendTimeOut) {
  std::atomic<bool> done{false};
  // Holds the connection open without reading, for at most about 10 seconds. `done` is declared
  // before the server so that it outlives the script, and setting it at the end lets the script
  // stop early.
  CScriptedServer server({[&done](CPeer&) {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(milliseconds(10));
  }});
  CTestClient client;
  std::vector<BYTE> body(32 << 20, 'b');
  HttpRequestOptions options;
  options.Verb = u"PUT";
  options.BodyBytes = body.data();
  options.BodyLength = static_cast<DWORD>(body.size());
  options.ModeBits = HttpOptCheckStatus;
  options.TimeoutMs = 300;
  const CParsedUrl url = LoopbackUrl(server.Port());
  EXPECT_FALSE(client.ExecuteRequest(&url, &options));
  EXPECT_EQ(client.GetLastReadResult(), ReadNotStarted);
  EXPECT_EQ(client.GetSocket().GetLastSocketError(), 0);
  EXPECT_FALSE(client.GetSocket().IsConnected());
  done = true;
}

// The status line arrives complete, yet the status stays -1: it is not evaluated before the empty
// line that ends the head. A time-out is told from a socket error by the last socket error being
// 0.
TEST(HttpClient, ReceiveTimeOut) {
  CScriptedServer server({[](CPeer& peer) {
    peer.ReadRequest();
    peer.WriteByteByByte("HTTP/1.1 200 OK\r\n");  // never ends its head
    peer.WaitForClientClose();
  }});
  CTestClient client;
  HttpRequestOptions options;
  options.TimeoutMs = 200;
  const CParsedUrl url = LoopbackUrl(server.Port());
  EXPECT_FALSE(client.ExecuteRequest(&url, &options));
  EXPECT_EQ(client.GetLastReadResult(), ReadSocketFailed);
  EXPECT_EQ(client.GetStatusCode(), -1);
  EXPECT_EQ(client.GetSocket().GetLastSocketError(), 0);
  EXPECT_FALSE(client.GetSocket().IsConnected());
}

// An end of the connection before the head is complete is recorded like a receive that failed, in
// contrast to the same event in an unframed body, where it means success.
TEST(HttpClient, ServerClosingBeforeAnyResponse) {
  CScriptedServer server({[](CPeer& peer) {
    peer.ReadRequest();
    peer.Close();
  }});
  CTestClient client;
  const CParsedUrl url = LoopbackUrl(server.Port());
  EXPECT_FALSE(client.ExecuteRequest(&url, nullptr));
  EXPECT_EQ(client.GetLastReadResult(), ReadSocketFailed);
}

// A refused connection and a failed name lookup both end before anything is sent, and the socket's
// last error tells them apart. The inner block shows that a failed connect leaves the client
// usable.
TEST(HttpClient, RefusedAndUnresolvable) {
  CTestClient client;
  const CParsedUrl refused = LoopbackUrl(test::UnusedLoopbackPort());
  EXPECT_FALSE(client.ExecuteRequest(&refused, nullptr));
  EXPECT_EQ(client.GetSocket().GetLastSocketError(), WSAECONNREFUSED);
  EXPECT_EQ(client.GetStatusCode(), -1);
  {
    // The same client reaches a server that is up.
    CScriptedServer server({Answer(kOk)});
    const CParsedUrl url = LoopbackUrl(server.Port());
    EXPECT_TRUE(client.ExecuteRequest(&url, nullptr));
    client.CloseConnection();
  }

  CTestClient other;
  // A DNS label may have at most 63 characters, so a name with 64 cannot be resolved, whatever the
  // resolver on the machine does with unknown names.
  const CParsedUrl unknown = UrlOf("http://" + std::string(64, 'a') + ".invalid/");
  EXPECT_FALSE(other.ExecuteRequest(&unknown, nullptr));
  EXPECT_EQ(other.GetSocket().GetLastSocketError(), WSAHOST_NOT_FOUND);
}

}  // namespace
}  // namespace quorvel

// http_client.h: CHttpClientT, HTTP/1.1 exchanges over one connection of the socket class
// TSocket: request heads, the four send modes, status handling with redirects and
// authentication challenges, and response reading (status line, headers, bodies framed by
// length, by chunks or by the end of the connection).
//
// TSocket offers ConnectToHost(host, port), SendBuffers(WSABUF*, count, sent*, moreFollows),
// ReceiveInto(buffer, length*), CloseConnection(), IsConnected(), GetLastSocketError()
// and a TimeoutMs field, as ZEvtSyncSocket does.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http/http_request_options.h"
#include "client/http/parsed_url.h"
#include "client/http/response_buffer.h"
#include "client/http/wide_text.h"
#include "platform/win32/types.h"

namespace quorvel {

template <class TSocket>
class CHttpClientT {
 public:
  // Redirects followed within one exchange; one more ends the exchange as failed.
  static constexpr int kMaxRedirects = 10;
  static constexpr DWORD kHeadReadBytes = 2048;
  static constexpr DWORD kMaxHeaderPartBytes = 1024;

  CHttpClientT();
  virtual ~CHttpClientT();
  CHttpClientT(const CHttpClientT&) = delete;
  CHttpClientT& operator=(const CHttpClientT&) = delete;

  // Answers a 401 (or a 407 with forProxy) through the authentication registry, when the
  // zone policy allows silent use of credentials for the target.
  virtual bool AnswerChallenge(bool forProxy);
  // Called with the value of every Set-Cookie header; cookies are not kept.
  virtual void OnCookieReceived(std::u16string_view) {}

  // One exchange: connect (or reuse), send head and body, read the response, act on the
  // status. Failures return false; the cause shows in GetStatusCode, GetLastReadResult and
  // the socket's last error.
  bool ExecuteRequest(const CParsedUrl* url, const HttpRequestOptions* options);

  int32_t GetStatusCode() const { return statusCode_; }
  HttpReadResult GetLastReadResult() const { return lastReadResult_; }
  // The body of the last response; valid until the next exchange.
  const BYTE* GetResponseBody() const;
  DWORD GetResponseBodyLength() const { return bodyLength_; }
  bool LookupResponseHeader(const char16_t* name, std::u16string* value) const;
  const CResponseBuffer& GetResponseBuffer() const { return response_; }
  DWORD GetResponseStartOffset() const { return responseStartOffset_; }
  DWORD GetHeaderBlockLength() const { return headerBlockLength_; }
  const std::vector<std::u16string>& GetChallenges() const { return challenges_; }
  const CParsedUrl& GetTargetUrl() const { return target_; }
  TSocket& GetSocket() { return socket_; }

  // The registry does not own `object`; an entry with `skip` set is never asked.
  void AddAuthentication(const std::u16string& scheme, IHttpAuthentication* object, bool skip);
  void SetSkipZoneCheck(bool skip) { skipZoneCheck_ = skip; }
  void SetProxy(const std::u16string& host, uint16_t port);

  // The steps of an exchange.
  void ResetForRequest();
  bool AdoptTargetUrl(const CParsedUrl& url, uint16_t defaultPort);
  bool SetTargetUrlText(const char16_t* text, uint16_t defaultPort);
  bool ComposeRequestHead(const char16_t* additionalHeaders, std::u16string* head, const char16_t* verb) const;
  bool ConnectToTarget();
  DWORD SendHeadersOnly(const char* head, DWORD length);
  DWORD SendWholeRequest(const char* head, DWORD length);
  DWORD SendInBlocks(const char* head, DWORD length);
  DWORD SendThroughCallback(const char* head, DWORD length);
  HttpReadResult ReceiveResponse();
  bool HandleStatus(DWORD modeBits);
  bool FollowRedirect();
  bool ResolveRedirectTarget(std::u16string* location) const;
  bool CheckConnectionKeepAlive();
  void CloseConnection() { socket_.CloseConnection(); }

 private:
  using HeaderTable = std::map<std::u16string, std::u16string, LessIgnoreCase>;
  struct AuthenticationEntry {
    IHttpAuthentication* object;
    bool skip;
  };
  static constexpr size_t kNoPosition = static_cast<size_t>(-1);

  // Request side.
  bool BuildRequestHead(const char16_t* additionalHeaders, std::u16string* head, const char16_t* verb) const;
  bool FollowRedirectTarget();
  bool SendRequest(const std::u16string& head);
  bool SendPiece(const char* bytes, DWORD length, DWORD* sent, bool moreFollows = false);
  bool AfterSend(DWORD sent) const;
  bool ZonePolicyAllowsSilentLogon() const;

  // Response side.
  HttpReadResult ReadResponse();
  bool ReadMoreData();
  bool AfterReceive(DWORD received) const;
  size_t FindHeadEnd(size_t from) const;
  void ParseStatusLine(size_t start);
  bool ParseHeaderLines();
  void ParseHeaderLine(const BYTE* begin, const BYTE* end);
  bool ReadBodyWithLength(int64_t contentLength, DWORD have);
  bool ReadChunkedBody();
  bool ReceiveMoreChunked(CChunkWorkBuffer& work, size_t* parse, size_t* end);
  bool HeaderEquals(const char16_t* name, std::u16string_view value) const;

  TSocket socket_;
  HeaderTable headers_;
  std::map<std::u16string, AuthenticationEntry, LessIgnoreCase> authentication_;
  std::vector<std::u16string> challenges_;
  bool skipZoneCheck_ = false;
  CResponseBuffer response_;
  CParsedUrl target_;
  std::u16string verb_;
  std::u16string proxyHost_;
  int32_t statusCode_ = -1;
  uint16_t proxyPort_ = 0;
  DWORD bodyLength_ = 0;
  DWORD headerBlockLength_ = 0;
  DWORD responseStartOffset_ = 0;
  size_t scanPosition_ = kNoPosition;
  size_t endPosition_ = 0;
  size_t statusLineEnd_ = kNoPosition;
  const HttpRequestOptions* currentOptions_ = nullptr;
  HttpReadResult lastReadResult_ = ReadNotStarted;
  // Where the open connection goes, to reuse it only for the same host and port.
  std::u16string connectedHost_;
  uint16_t connectedPort_ = 0;
  int redirects_ = 0;
  bool redirectLimitReached_ = false;
  bool bodyEndedWithConnection_ = false;
};

}  // namespace quorvel

#include "client/http/http_client_request.inl"
#include "client/http/http_client_response.inl"

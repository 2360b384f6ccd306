// http_client_request.inl: the request half of CHttpClientT: the exchange, heads, sending,
// status handling, redirects and challenges. Included by http_client.h only.
#pragma once
#include <new>
#include <string>

#include "client/http/ansi_text.h"
#include "client/http/evt_sync_socket.h"
#include "platform/com/com_runtime.h"
#include "platform/zones/internet_security_manager.h"

namespace quorvel {

namespace http_detail {

inline std::u16string DecimalText(uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// HTTP/1.1 wants the port in Host whenever it is not the scheme's default.
inline std::u16string HostLine(const CParsedUrl& target) {
  std::u16string line = u"Host: ";
  line += target.GetHostName();
  if (target.GetPort() != CParsedUrl::SchemeDefaultPort(target.GetScheme())) line += u":" + DecimalText(target.GetPort());
  return line + u"\r\n";
}

inline std::u16string_view TrimSpace(std::u16string_view text) {
  while (!text.empty() && text.front() < 0x80 && IsSpaceByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && text.back() < 0x80 && IsSpaceByte(text.back())) text.remove_suffix(1);
  return text;
}

inline bool CopyText(const char16_t* text, std::u16string* out) {
  try {
    *out = text;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace http_detail

template <class TSocket>
CHttpClientT<TSocket>::CHttpClientT() {
  CloseConnection();
  ResetForRequest();
}

template <class TSocket>
CHttpClientT<TSocket>::~CHttpClientT() = default;

template <class TSocket>
void CHttpClientT<TSocket>::AddAuthentication(const std::u16string& scheme, IHttpAuthentication* object, bool skip) {
  authentication_[scheme] = AuthenticationEntry{object, skip};
}

template <class TSocket>
void CHttpClientT<TSocket>::SetProxy(const std::u16string& host, uint16_t port) {
  proxyHost_ = host;
  proxyPort_ = port;
}

template <class TSocket>
void CHttpClientT<TSocket>::ResetForRequest() {
  headers_.clear();
  response_.EmptyData();
  target_.ResetParts();
  verb_.clear();
  bodyLength_ = headerBlockLength_ = responseStartOffset_ = 0;
  scanPosition_ = kNoPosition;
  endPosition_ = 0;
  statusLineEnd_ = kNoPosition;
  currentOptions_ = nullptr;
  statusCode_ = -1;
  lastReadResult_ = ReadNotStarted;
  redirects_ = 0;
  redirectLimitReached_ = false;
  bodyEndedWithConnection_ = false;
}

template <class TSocket>
bool CHttpClientT<TSocket>::ExecuteRequest(const CParsedUrl* url, const HttpRequestOptions* options) {
  if (url == nullptr) return false;
  ResetForRequest();
  const HttpRequestOptions defaults;
  currentOptions_ = options != nullptr ? options : &defaults;
  // The record belongs to the caller: it is never looked at after this call.
  struct ClearOptions {
    const HttpRequestOptions*& options;
    ~ClearOptions() { options = nullptr; }
  } clear{currentOptions_};

  if (currentOptions_->Verb == nullptr || !http_detail::CopyText(currentOptions_->Verb, &verb_)) return false;
  socket_.TimeoutMs = currentOptions_->TimeoutMs;
  if (!AdoptTargetUrl(*url, currentOptions_->DefaultPort)) return false;
  std::u16string head;
  if (!ComposeRequestHead(currentOptions_->AdditionalHeaders, &head, verb_.c_str())) return false;
  if (!ConnectToTarget()) return false;
  if (!SendRequest(head)) {
    CloseConnection();
    return false;
  }
  if (ReceiveResponse() != ReadOk) {
    CloseConnection();
    return false;
  }
  if ((currentOptions_->ModeBits & HttpOptCheckStatus) != 0 && !HandleStatus(currentOptions_->ModeBits)) {
    CloseConnection();
    return false;
  }
  return true;
}

template <class TSocket>
bool CHttpClientT<TSocket>::AdoptTargetUrl(const CParsedUrl& url, uint16_t defaultPort) {
  target_.CopyParts(url);
  if (target_.GetScheme() != SchemeHttp) return false;
  if (target_.GetPathLength() == 0) target_.AssignPath(u"/");
  if (target_.GetHostNameLength() == 0) return false;
  if (target_.GetPort() == 0) target_.AssignPort(defaultPort);
  return true;
}

template <class TSocket>
bool CHttpClientT<TSocket>::SetTargetUrlText(const char16_t* text, uint16_t defaultPort) {
  target_.ResetParts();
  if (text == nullptr || !target_.Parse(text)) return false;
  const CParsedUrl parsed = target_;
  return AdoptTargetUrl(parsed, defaultPort);
}

template <class TSocket>
bool CHttpClientT<TSocket>::ComposeRequestHead(const char16_t* additionalHeaders, std::u16string* head,
                                               const char16_t* verb) const {
  try {
    return BuildRequestHead(additionalHeaders, head, verb);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <class TSocket>
bool CHttpClientT<TSocket>::BuildRequestHead(const char16_t* additionalHeaders, std::u16string* head,
                                             const char16_t* verb) const {
  if (currentOptions_ == nullptr || head == nullptr || verb == nullptr) return false;
  const HttpRequestOptions& options = *currentOptions_;
  std::u16string text = verb;
  text += u' ';
  if (proxyHost_.empty()) {
    text.append(target_.GetPath()).append(target_.GetQueryPart()).append(u" HTTP/1.1\r\n");
    if (options.BodyLength > 0) text += u"Content-Length: " + http_detail::DecimalText(options.BodyLength) + u"\r\n";
    if (options.ContentType != nullptr && options.ContentType[0] != 0) {
      text.append(u"Content-Type: ").append(options.ContentType).append(u"\r\n");
    }
    if (additionalHeaders != nullptr) text += additionalHeaders;
    text += http_detail::HostLine(target_);
  } else {
    char16_t url[CParsedUrl::kUrlBufferLength];
    DWORD size = CParsedUrl::kUrlBufferLength;
    if (!target_.Compose(url, &size)) return false;
    text.append(url, size).append(u" HTTP/1.1\r\n");
    text += http_detail::HostLine(target_);
    if (options.BodyLength > 0) text += u"Content-Length: " + http_detail::DecimalText(options.BodyLength) + u"\r\n";
    if (options.ContentType != nullptr) text.append(u"Content-Type: ").append(options.ContentType).append(u"\r\n");
    if (options.AdditionalHeaders != nullptr) text += options.AdditionalHeaders;
  }
  text += u"User-Agent: Quorvel-Native/8.00\r\n\r\n";
  *head = std::move(text);
  return true;
}

template <class TSocket>
bool CHttpClientT<TSocket>::ConnectToTarget() {
  const bool viaProxy = !proxyHost_.empty();
  const std::u16string host = viaProxy ? proxyHost_ : std::u16string(target_.GetHostName());
  const uint16_t port = viaProxy ? proxyPort_ : target_.GetPort();
  if (socket_.IsConnected() && (host != connectedHost_ || port != connectedPort_)) CloseConnection();
  if (!socket_.ConnectToHost(host.c_str(), port)) return false;
  connectedHost_ = host;
  connectedPort_ = port;
  return true;
}

template <class TSocket>
bool CHttpClientT<TSocket>::SendRequest(const std::u16string& head) {
  std::string narrow;
  if (!AnsiFromWide(head, &narrow) || narrow.size() > UINT32_MAX) return false;
  const auto length = static_cast<DWORD>(narrow.size());
  const DWORD mode = currentOptions_->ModeBits;
  DWORD sent = 0;
  if ((mode & HttpOptBodyFromCallback) != 0) {
    sent = SendThroughCallback(narrow.data(), length);
  } else if (currentOptions_->BodyBytes == nullptr) {
    sent = SendHeadersOnly(narrow.data(), length);
  } else if ((mode & HttpOptBodyInBlocks) != 0) {
    sent = SendInBlocks(narrow.data(), length);
  } else {
    sent = SendWholeRequest(narrow.data(), length);
  }
  return uint64_t{sent} == uint64_t{length} + currentOptions_->BodyLength;
}

template <class TSocket>
bool CHttpClientT<TSocket>::SendPiece(const char* bytes, DWORD length, DWORD* sent, bool moreFollows) {
  WSABUF buffer{length, const_cast<CHAR*>(bytes)};
  *sent = 0;
  return socket_.SendBuffers(&buffer, 1, sent, moreFollows);
}

template <class TSocket>
bool CHttpClientT<TSocket>::AfterSend(DWORD sent) const {
  const HttpAfterSendCallback callback = currentOptions_->AfterSendCallback;
  return callback == nullptr || callback(sent, currentOptions_->SendCallbackArg);
}

template <class TSocket>
DWORD CHttpClientT<TSocket>::SendHeadersOnly(const char* head, DWORD length) {
  if (currentOptions_ == nullptr) return 0;
  DWORD sent = 0;
  if (!SendPiece(head, length, &sent)) return 0;
  AfterSend(sent);  // its answer does not matter here
  return sent;
}

template <class TSocket>
DWORD CHttpClientT<TSocket>::SendWholeRequest(const char* head, DWORD length) {
  if (currentOptions_ == nullptr) return 0;
  WSABUF buffers[2] = {{length, const_cast<CHAR*>(head)},
                       {currentOptions_->BodyLength,
                        reinterpret_cast<CHAR*>(const_cast<BYTE*>(currentOptions_->BodyBytes))}};
  DWORD sent = 0;
  if (!socket_.SendBuffers(buffers, currentOptions_->BodyBytes != nullptr ? 2 : 1, &sent)) return 0;
  AfterSend(sent);
  return sent;
}

template <class TSocket>
DWORD CHttpClientT<TSocket>::SendInBlocks(const char* head, DWORD length) {
  if (currentOptions_ == nullptr) return 0;
  const HttpRequestOptions& options = *currentOptions_;
  if (options.SendBlockBytes == 0 || (options.ModeBits & HttpOptBodyInBlocks) == 0) return 0;
  DWORD sent = 0;
  // The head and every block but the last are followed at once by another send (after the
  // callback), so they may wait for it and share its segment.
  if (!SendPiece(head, length, &sent, options.BodyLength > 0) || !AfterSend(sent) || sent == 0) return 0;
  uint64_t total = sent;
  const char* body = reinterpret_cast<const char*>(options.BodyBytes);
  for (DWORD offset = 0; offset < options.BodyLength;) {
    const DWORD remaining = options.BodyLength - offset;
    const DWORD block = remaining < options.SendBlockBytes ? remaining : options.SendBlockBytes;
    if (!SendPiece(body + offset, block, &sent, block < remaining) || sent != block || !AfterSend(sent)) return 0;
    offset += block;
    total += block;
  }
  return total > UINT32_MAX ? 0 : static_cast<DWORD>(total);
}

template <class TSocket>
DWORD CHttpClientT<TSocket>::SendThroughCallback(const char* head, DWORD length) {
  if (currentOptions_ == nullptr) return 0;
  const HttpRequestOptions& options = *currentOptions_;
  if (options.ChunkSupplier == nullptr || (options.ModeBits & HttpOptBodyFromCallback) == 0) return 0;
  DWORD sent = 0;
  if (!SendPiece(head, length, &sent) || !AfterSend(sent) || sent == 0) return 0;
  uint64_t total = sent;
  BYTE* piece = nullptr;
  DWORD pieceLength = 0;
  while (options.ChunkSupplier(&piece, &pieceLength, options.ChunkCallbackArg) && piece != nullptr &&
         pieceLength > 0) {
    if (!SendPiece(reinterpret_cast<const char*>(piece), pieceLength, &sent) || sent != pieceLength ||
        !AfterSend(sent)) {
      return 0;
    }
    total += pieceLength;
    if (total > UINT32_MAX) return 0;
    piece = nullptr;
    pieceLength = 0;
  }
  return static_cast<DWORD>(total);
}

template <class TSocket>
bool CHttpClientT<TSocket>::HandleStatus(DWORD modeBits) {
  const int32_t status = statusCode_;
  if ((status >= 200 && status <= 206) || status == 304 || status == 305) return true;
  if (status >= 301 && status <= 303) return (modeBits & HttpOptFollowRedirects) != 0 && FollowRedirect();
  if (status == 401) return AnswerChallenge(false);
  if (status == 407) return AnswerChallenge(true);
  return false;
}

template <class TSocket>
bool CHttpClientT<TSocket>::FollowRedirect() {
  try {
    return FollowRedirectTarget();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <class TSocket>
bool CHttpClientT<TSocket>::FollowRedirectTarget() {
  std::u16string location;
  if (!LookupResponseHeader(u"Location", &location)) return true;  // the 30x is the final response
  if (currentOptions_ == nullptr) return false;
  if (redirects_ >= kMaxRedirects) {
    redirectLimitReached_ = true;
    return false;
  }
  ++redirects_;
  std::optional<std::u16string> keptHeaders;
  if (currentOptions_->AdditionalHeaders != nullptr) keptHeaders = currentOptions_->AdditionalHeaders;

  CheckConnectionKeepAlive();
  headers_.clear();
  response_.EmptyData();
  ResolveRedirectTarget(&location);

  const std::u16string oldHost = target_.GetHostName();
  const uint16_t oldPort = target_.GetPort();
  // A target that is not a usable http URL cannot be followed: the exchange fails.
  if (!SetTargetUrlText(location.c_str(), oldPort)) return false;
  if (oldHost != target_.GetHostName() || oldPort != target_.GetPort()) {
    CloseConnection();
    ConnectToTarget();  // a failed connect shows up as a failed send
  }
  std::u16string head;
  if (!ComposeRequestHead(keptHeaders ? keptHeaders->c_str() : nullptr, &head, verb_.c_str())) return false;
  if (!SendRequest(head)) return false;
  // A response that could not be read is no final response: the exchange fails.
  if (ReceiveResponse() != ReadOk) return false;
  if (currentOptions_ != nullptr) HandleStatus(currentOptions_->ModeBits);
  return !redirectLimitReached_;
}

template <class TSocket>
bool CHttpClientT<TSocket>::ResolveRedirectTarget(std::u16string* location) const {
  const std::u16string trimmed(http_detail::TrimSpace(*location));
  CParsedUrl resolved;
  resolved.ResetParts();
  if (resolved.Parse(trimmed.c_str())) return true;  // already absolute: left exactly as it was

  resolved.CopyParts(target_);
  if (!trimmed.empty() && trimmed.front() == u'/') {
    if (!resolved.AssignPath(trimmed.c_str())) return false;
  } else {
    std::u16string base = target_.GetPathLength() > 0 ? std::u16string(target_.GetPath()) : std::u16string(u"/");
    const size_t slash = base.rfind(u'/');
    if (slash == std::u16string::npos) return false;
    base.resize(slash + 1);
    base += *location;
    if (!resolved.AssignPath(base.c_str())) return false;
  }
  char16_t text[CParsedUrl::kMaxPathLength];
  DWORD size = CParsedUrl::kMaxPathLength;
  if (!resolved.Compose(text, &size)) return false;
  location->assign(text, size);
  return true;
}

template <class TSocket>
bool CHttpClientT<TSocket>::CheckConnectionKeepAlive() {
  std::u16string value;
  if (!LookupResponseHeader(u"Connection", &value)) return true;
  if (EqualsIgnoreCase(value, u"keep-alive")) return true;
  if (EqualsIgnoreCase(value, u"close")) {
    CloseConnection();
    ConnectToTarget();
  }
  return false;
}

template <class TSocket>
bool CHttpClientT<TSocket>::AnswerChallenge(bool forProxy) {
  if (!skipZoneCheck_ && !ZonePolicyAllowsSilentLogon()) return false;
  for (const std::u16string& challenge : challenges_) {
    try {
      const std::u16string scheme = challenge.substr(0, challenge.find(u' '));
      const auto entry = authentication_.find(scheme);
      if (entry == authentication_.end() || entry->second.skip || entry->second.object == nullptr) continue;
      if (entry->second.object->RespondToChallenge(challenge.c_str(), forProxy)) return true;
    } catch (...) {
      // A challenge that cannot be handled is passed over.
    }
  }
  return false;
}

template <class TSocket>
bool CHttpClientT<TSocket>::ZonePolicyAllowsSilentLogon() const {
  const HRESULT init = CoInitialize(nullptr);
  if (init != S_OK && init != S_FALSE && init != RPC_E_CHANGED_MODE) return false;
  struct Apartment {
    bool leave;
    ~Apartment() {
      if (leave) CoUninitialize();
    }
  } apartment{init == S_OK || init == S_FALSE};

  IInternetSecurityManager* manager = nullptr;
  if (FAILED(CoCreateInstance(CLSID_InternetSecurityManager, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&manager))) ||
      manager == nullptr) {
    return false;
  }
  struct Release {
    IInternetSecurityManager* manager;
    ~Release() { manager->Release(); }
  } release{manager};

  char16_t url[CParsedUrl::kUrlBufferLength];
  DWORD size = CParsedUrl::kUrlBufferLength;
  if (!target_.Compose(url, &size)) return false;
  DWORD policy = 0xFFFF;
  const HRESULT hr = manager->ProcessUrlAction(url, URLACTION_CREDENTIALS_USE, reinterpret_cast<BYTE*>(&policy),
                                               sizeof policy, nullptr, 0, PUAF_NOUI, 0);
  return SUCCEEDED(hr) && policy == URLPOLICY_CREDENTIALS_SILENT_LOGON_OK;
}

}  // namespace quorvel

// extension_request.cpp: the control block's callbacks and support functions.
#include "webserver/extension_request.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/last_error.h"
#include "webserver/extension_module.h"
#include "webserver/file_descriptor.h"
#include "webserver/http_text.h"
#include "webserver/io_inbox.h"
#include "webserver/platform_bridge.h"
#include "webserver/request_thread_pool.h"
#include "webserver/server_log.h"
#include "webserver/server_settings.h"
#include "webserver/server_variables.h"
#include "webserver/session_registry.h"

namespace quorvel::httpd {
namespace {

constexpr size_t kMaxLogText = 4096;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The session's lock where output is sent under it. The I/O thread takes the same lock to report
// a completion, so its wake-up waits for the lock's release.
class SendingLock {
 public:
  explicit SendingLock(std::mutex& mutex) : lock_(mutex) {}

 private:
  const IoInbox::WakeAfterScope wakes_;  // made before the lock, so ended after its release
  const std::lock_guard<std::mutex> lock_;
};

// A synchronous read waits here for its bytes to arrive on the connection's thread.
struct SyncWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  DWORD error = 0;
  uint64_t bytes = 0;

  void Set(DWORD e, uint64_t b) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      error = e;
      bytes = b;
    }
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return done; });
  }
};

bool HasControlCharacters(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::shared_ptr<ExtensionRequest> ExtensionRequest::Create(ExtensionHost* host, const ServerSettings* settings,
                                                           RequestInfo info, std::string preload,
                                                           std::shared_ptr<ExtensionChannel> channel) {
  std::shared_ptr<ExtensionRequest> request(
      new ExtensionRequest(host, settings, std::move(info), std::move(preload), std::move(channel)));
  request->self_ = request;
  host->openSessions.fetch_add(1);
  SessionRegistry::Process().Add(request->ecb_.ConnID, request);
  return request;
}

ExtensionRequest::ExtensionRequest(ExtensionHost* host, const ServerSettings* settings, RequestInfo info,
                                   std::string preload, std::shared_ptr<ExtensionChannel> channel)
    : host_(host), settings_(settings), info_(std::move(info)), preload_(std::move(preload)),
      channel_(std::move(channel)), framing_(info_.version, info_.method == "HEAD", info_.clientKeepAlive) {
  method_ = info_.method;
  query_ = info_.parsed.query;
  pathInfo_ = info_.parsed.path;
  pathTranslated_ = info_.pathTranslated;
  contentType_ = info_.contentType;
  ecb_.cbSize = sizeof(EXTENSION_CONTROL_BLOCK);
  ecb_.dwVersion = HSE_VERSION;
  ecb_.ConnID = this;
  ecb_.dwHttpStatusCode = 200;
  ecb_.lpszMethod = method_.data();
  ecb_.lpszQueryString = query_.data();
  ecb_.lpszPathInfo = pathInfo_.data();
  ecb_.lpszPathTranslated = pathTranslated_.data();
  // An unknown length, and one beyond 32 bits, both read until the end.
  ecb_.cbTotalBytes = static_cast<DWORD>(std::min<uint64_t>(info_.bodyLength, HSE_UNKNOWN_CONTENT_LENGTH));
  ecb_.cbAvailable = static_cast<DWORD>(preload_.size());
  ecb_.lpbData = reinterpret_cast<LPBYTE>(preload_.data());
  ecb_.lpszContentType = contentType_.data();
  ecb_.GetServerVariable = &OnGetServerVariable;
  ecb_.WriteClient = &OnWriteClient;
  ecb_.ReadClient = &OnReadClient;
  ecb_.ServerSupportFunction = &OnServerSupportFunction;
}

ExtensionRequest::~ExtensionRequest() { SessionRegistry::Process().RemoveExpired(static_cast<HCONN>(this)); }

std::shared_ptr<ExtensionRequest> ExtensionRequest::FromConn(HCONN conn) {
  return SessionRegistry::Process().Find(conn);
}

void ExtensionRequest::Run() {
  DWORD result = HSE_STATUS_ERROR;
  try {
    result = host_->module->CallHttpExtensionProc(&ecb_);
  } catch (...) {
    LogError("HttpExtensionProc raised an exception for " + info_.target);
  }
  const SendingLock lock(mutex_);
  switch (result) {
    case HSE_STATUS_PENDING: return;
    case HSE_STATUS_SUCCESS: FinishLocked(EndKind::kReturnedSuccess); return;
    case HSE_STATUS_SUCCESS_AND_KEEP_CONN: FinishLocked(EndKind::kReturnedKeepConn); return;
    default: FinishLocked(EndKind::kReturnedError); return;
  }
}

// ---- callbacks ------------------------------------------------------------------------------

BOOL ExtensionRequest::OnGetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  auto request = FromConn(conn);
  if (!request) return Fail(ERROR_INVALID_PARAMETER);
  return request->GetServerVariable(name, buffer, size);
}

BOOL ExtensionRequest::OnWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags) {
  auto request = FromConn(conn);
  if (!request) return Fail(ERROR_INVALID_PARAMETER);
  return request->WriteClient(buffer, bytes, flags);
}

BOOL ExtensionRequest::OnReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
  auto request = FromConn(conn);
  if (!request) return Fail(ERROR_INVALID_PARAMETER);
  return request->ReadClient(buffer, size);
}

BOOL ExtensionRequest::OnServerSupportFunction(HCONN conn, DWORD code, LPVOID buffer, LPDWORD size,
                                               LPDWORD dataType) {
  auto request = FromConn(conn);
  if (!request) return Fail(ERROR_INVALID_PARAMETER);
  switch (code) {
    case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
      const auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
      if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      return request->SendResponseHeader(info->pszStatus, info->pszStatus ? info->cchStatus : 0,
                                         info->pszHeader, info->pszHeader ? info->cchHeader : 0,
                                         info->fKeepConn != FALSE);
    }
    case HSE_REQ_SEND_RESPONSE_HEADER: {
      const char* status = static_cast<const char*>(buffer);
      const char* header = reinterpret_cast<const char*>(dataType);
      return request->SendResponseHeader(status, status ? std::strlen(status) : 0, header,
                                         header ? std::strlen(header) : 0, false);
    }
    case HSE_REQ_SEND_URL_REDIRECT_RESP:
      return request->SendRedirect(static_cast<LPCSTR>(buffer), size);
    case HSE_REQ_DONE_WITH_SESSION:
      return request->DoneWithSession(static_cast<LPDWORD>(buffer));
    case HSE_REQ_IO_COMPLETION:
      return request->SetCompletion(reinterpret_cast<PFN_HSE_IO_COMPLETION>(buffer), dataType);
    case HSE_REQ_TRANSMIT_FILE:
      return request->TransmitFile(static_cast<const HSE_TF_INFO*>(buffer));
    case HSE_REQ_ASYNC_READ_CLIENT:
      return request->AsyncReadClient(buffer, size, dataType);
    case HSE_REQ_GET_IMPERSONATION_TOKEN:
      return request->GetImpersonationToken(buffer);
    case HSE_REQ_MAP_URL_TO_PATH_EX:
      return request->MapUrlToPathEx(static_cast<LPCSTR>(buffer), size,
                                     reinterpret_cast<HSE_URL_MAPEX_INFO*>(dataType));
    case HSE_APPEND_LOG_PARAMETER:
      return request->AppendLogText(static_cast<LPCSTR>(buffer), size);
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

// ---- reading the request ------------------------------------------------------------------

BOOL ExtensionRequest::GetServerVariable(LPCSTR name, LPVOID buffer, LPDWORD size) {
  if (name == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string value;
  if (!LookupServerVariable(name, info_, settings_->site, &value)) return Fail(ERROR_INVALID_INDEX);
  const DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, value.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL ExtensionRequest::ReadClient(LPVOID buffer, LPDWORD size) {
  if (buffer == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (*size == 0) return TRUE;
  if (channel_->OnOwnThread()) {  // no posted read could complete while this thread waits
    uint64_t bytes = 0;
    const DWORD error = channel_->ReadBodyNow(buffer, *size, &bytes);
    *size = static_cast<DWORD>(bytes);
    return error == 0 ? TRUE : Fail(error);
  }
  auto wait = std::make_shared<SyncWait>();
  channel_->ReadBody(buffer, *size, [wait](DWORD error, uint64_t bytes) { wait->Set(error, bytes); });
  wait->Wait();
  if (wait->error != 0) {
    *size = 0;
    return Fail(wait->error);
  }
  *size = static_cast<DWORD>(wait->bytes);
  return TRUE;
}

BOOL ExtensionRequest::AsyncReadClient(LPVOID buffer, LPDWORD size, LPDWORD flags) {
  if (buffer == nullptr || size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != nullptr && (*flags & HSE_IO_ASYNC) == 0) return Fail(ERROR_INVALID_PARAMETER);
  PFN_HSE_IO_COMPLETION callback;
  PVOID context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || completion_ == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    callback = completion_;
    context = completionContext_;
  }
  auto self = shared_from_this();
  channel_->ReadBody(buffer, *size, [self, callback, context](DWORD error, uint64_t bytes) {
    self->CompleteIo(callback, context, bytes, error);
  });
  return TRUE;
}

// ---- writing the response -----------------------------------------------------------------

BOOL ExtensionRequest::WriteClient(LPVOID buffer, LPDWORD bytes, DWORD flags) {
  if (bytes == nullptr || (buffer == nullptr && *bytes != 0)) return Fail(ERROR_INVALID_PARAMETER);
  const bool async = (flags & HSE_IO_ASYNC) != 0;
  const uint64_t count = *bytes;
  PFN_HSE_IO_COMPLETION callback = nullptr;
  PVOID context = nullptr;
  {
    const SendingLock lock(mutex_);
    if (ended_) return Fail(ERROR_INVALID_PARAMETER);
    if (async && completion_ == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    callback = completion_;
    context = completionContext_;
    DWORD error = headersSent_ ? 0 : SendDefaultHeadLocked();
    std::string framed = framing_.Frame(std::string_view(static_cast<const char*>(buffer), count));
    if (framed.empty()) {
      if (!async) return error == 0 ? TRUE : Fail(error);
    } else if (async) {
      auto self = shared_from_this();
      // A failed connection reports its error to the completion as well: that is the result.
      (void)channel_->Send(std::move(framed), [self, callback, context, count](DWORD failure, uint64_t) {
        self->CompleteIo(callback, context, failure ? 0 : count, failure);
      });
      return TRUE;
    } else {
      // A synchronous write is done once its bytes are queued: they are on their way.
      error = channel_->Send(std::move(framed), nullptr);
      if (error != 0) return Fail(error);
    }
  }
  if (async) {  // asynchronous write with nothing to send still reports its completion
    CompleteAsync(callback, context, count, 0);
    return TRUE;
  }
  const DWORD error = channel_->WaitForRoom();
  return error == 0 ? TRUE : Fail(error);
}

BOOL ExtensionRequest::SendResponseHeader(LPCSTR status, size_t statusLength, LPCSTR header,
                                          size_t headerLength, bool keepConnection) {
  int code = 0;
  std::string statusLine;
  HeaderBlockInfo block;
  if (!ParseStatusText(std::string_view(status ? status : "", statusLength), &code, &statusLine) ||
      !ParseHeaderBlock(std::string_view(header ? header : "", headerLength), &block))
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_ || headersSent_) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD error = SendHeadLocked(code, statusLine, block, keepConnection);
  return error == 0 ? TRUE : Fail(error);
}

BOOL ExtensionRequest::SendRedirect(LPCSTR url, LPDWORD length) {
  if (url == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::string_view location(url, length && *length ? *length : std::strlen(url));
  if (location.empty() || HasControlCharacters(location)) return Fail(ERROR_INVALID_PARAMETER);
  const std::string body = "<html><head><title>Object moved</title></head><body>Object moved to <a href=\"" +
                           std::string(location) + "\">here</a>.</body></html>";
  HeaderBlockInfo block;
  block.lines = "Location: " + std::string(location) + "\r\nContent-Type: text/html\r\n";
  block.content_length = body.size();
  block.lines += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const SendingLock lock(mutex_);
  if (ended_ || headersSent_) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = SendHeadLocked(302, "302 Found", block, true);
  std::string framed = framing_.Frame(body);
  if (error == 0 && !framed.empty()) error = channel_->Send(std::move(framed), nullptr);
  return error == 0 ? TRUE : Fail(error);
}

BOOL ExtensionRequest::TransmitFile(const HSE_TF_INFO* info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const bool async = (info->dwFlags & HSE_IO_ASYNC) != 0;
  // An asynchronous caller keeps its handle open until the completion, which runs after the
  // queue let go of the file: it lends its descriptor. A synchronous one may close the handle
  // as soon as the call returns, while the file is still queued: the queue gets its own.
  FileDescriptor file = async ? FileDescriptor::Borrowed(FileDescriptorBehind(info->hFile))
                              : FileDescriptor(DuplicateFileDescriptor(info->hFile));
  if (file.get() < 0) return Fail(ERROR_INVALID_HANDLE);
  uint64_t fileLength = 0;
  if (!TransmitLength(file.get(), info, &fileLength)) return Fail(ERROR_INVALID_PARAMETER);
  const std::string_view head(static_cast<const char*>(info->pHead), info->pHead ? info->HeadLength : 0);
  const std::string_view tail(static_cast<const char*>(info->pTail), info->pTail ? info->TailLength : 0);

  DWORD error = 0;
  {
    const SendingLock lock(mutex_);
    PFN_HSE_IO_COMPLETION callback = info->pfnHseIO ? info->pfnHseIO : completion_;
    PVOID context = info->pfnHseIO ? info->pContext : completionContext_;
    if (ended_ || (async && callback == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
    std::string bodyHead(head);
    if ((info->dwFlags & HSE_IO_SEND_HEADERS) != 0) {
      // The status and the head buffer are the response head; only the file and tail are body.
      int code = 0;
      std::string statusLine;
      HeaderBlockInfo block;
      if (headersSent_ || !ParseStatusText(info->pszStatusCode ? info->pszStatusCode : "", &code, &statusLine) ||
          !ParseHeaderBlock(head, &block))
        return Fail(ERROR_INVALID_PARAMETER);
      // A connection that failed fails the file as well, and that reports the error.
      (void)SendHeadLocked(code, statusLine, block, true);
      bodyHead.clear();
    } else if (!headersSent_) {
      (void)SendDefaultHeadLocked();  // as above
    }
    if ((info->dwFlags & HSE_IO_DISCONNECT_AFTER_SEND) != 0) framing_.CloseAfter();

    std::string prefix, suffix;
    const uint64_t filePart = framing_.FrameFile(bodyHead, fileLength, tail, &prefix, &suffix);
    const uint64_t total = bodyHead.size() + fileLength + tail.size();
    IoDone done;
    if (async) {
      auto self = shared_from_this();
      done = [self, callback, context, total](DWORD failure, uint64_t) {
        self->CompleteIo(callback, context, failure ? 0 : total, failure);
      };
    }
    // Nothing may follow the file but the body's last chunk, which the session's end sends.
    const bool ending = (info->dwFlags & HSE_IO_DISCONNECT_AFTER_SEND) != 0 && framing_.End().empty();
    // The queue holds the file from here on, so a synchronous transmission is done once queued.
    error = channel_->SendFile(std::move(prefix), std::move(file), info->Offset, filePart, std::move(suffix),
                               std::move(done), ending);
  }
  if (async) return TRUE;
  if (error == 0) error = channel_->WaitForRoom();
  return error == 0 ? TRUE : Fail(error);
}

bool ExtensionRequest::TransmitLength(int fd, const HSE_TF_INFO* info, uint64_t* length) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || info->Offset > static_cast<uint64_t>(st.st_size)) return false;
  *length = static_cast<uint64_t>(st.st_size) - info->Offset;
  if (info->BytesToWrite != 0 && info->BytesToWrite < *length) *length = info->BytesToWrite;
  return true;
}

// ---- the rest of the support functions ----------------------------------------------------

BOOL ExtensionRequest::DoneWithSession(LPDWORD statusWord) {
  const SendingLock lock(mutex_);
  if (ended_) return Fail(ERROR_INVALID_PARAMETER);
  const bool error = statusWord != nullptr && *statusWord == HSE_STATUS_ERROR;
  FinishLocked(error ? EndKind::kDoneError : EndKind::kDone);
  return TRUE;
}

BOOL ExtensionRequest::SetCompletion(PFN_HSE_IO_COMPLETION callback, PVOID context) {
  if (callback == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(mutex_);
  completion_ = callback;
  completionContext_ = context;
  return TRUE;
}

BOOL ExtensionRequest::GetImpersonationToken(LPVOID out) {
  if (out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (host_->serverToken == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // No authentication is offered, so every user is anonymous and runs as the server.
  *static_cast<HANDLE*>(out) = host_->serverToken;
  return TRUE;
}

BOOL ExtensionRequest::MapUrlToPathEx(LPCSTR url, LPDWORD length, HSE_URL_MAPEX_INFO* info) {
  if (url == nullptr || info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::string_view text(url, length && *length ? *length : std::strlen(url));
  RequestTarget target;
  if (ParseRequestTarget(text, settings_->scriptMap, &target) != TargetError::kNone)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::string path = settings_->site.root + target.path;
  if (path.size() >= MAX_PATH) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(info->lpszPath, path.c_str(), path.size() + 1);
  info->dwFlags = HSE_URL_FLAGS_READ;
  if (target.isScript()) info->dwFlags |= HSE_URL_FLAGS_EXECUTE | HSE_URL_FLAGS_SCRIPT;
  info->cchMatchingPath = static_cast<DWORD>(settings_->site.root.size());
  info->cchMatchingURL = 0;  // the site root is the only application, at "/"
  return TRUE;
}

BOOL ExtensionRequest::AppendLogText(LPCSTR text, LPDWORD length) {
  if (text == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const size_t size = length ? *length : std::strlen(text);
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t room = kMaxLogText - std::min(kMaxLogText, logText_.size());
  logText_.append(text, std::min(size, room));
  return TRUE;
}

// ---- the response head and the end of the session -------------------------------------------

DWORD ExtensionRequest::SendHeadLocked(int status, const std::string& statusLine, const HeaderBlockInfo& block,
                                      bool keepAsked) {
  headersSent_ = true;
  status_ = status;
  ecb_.dwHttpStatusCode = static_cast<DWORD>(status);
  // The head waits for the first body bytes, so that both leave in one write.
  return channel_->Hold(framing_.Head(status, statusLine, block, keepAsked, CurrentHttpDate()));
}

DWORD ExtensionRequest::SendDefaultHeadLocked() {
  // Data written before any head goes out under "200 OK"; whether the connection stays is
  // decided by how the session ends.
  return SendHeadLocked(200, "200 OK", HeaderBlockInfo{}, true);
}

void ExtensionRequest::FinishLocked(EndKind kind) {
  if (ended_) return;
  ended_ = true;
  const bool error = kind == EndKind::kReturnedError || kind == EndKind::kDoneError;
  bool keep;
  if (!headersSent_) {
    keep = kind == EndKind::kDone || kind == EndKind::kReturnedKeepConn;
    SendEmptyResponseLocked(kind == EndKind::kReturnedError, keep);
  } else {
    switch (kind) {
      case EndKind::kReturnedKeepConn: keep = true; break;
      case EndKind::kDone: keep = framing_.keepAsked(); break;
      default: keep = false; break;
    }
  }
  // Logged before the last bytes go out, so a client that has its answer finds the line.
  LogAccessLocked();
  // A connection that failed has no use for the last chunk, and EndSession closes it anyway.
  if (!framing_.End().empty()) (void)channel_->Send(std::string(framing_.End()), nullptr);
  keep = keep && !error && !framing_.mustClose();
  channel_->EndSession(keep);

  host_->openSessions.fetch_sub(1);
  // The caller holds a reference of its own, so dropping this one never destroys the object here.
  self_.reset();
}

void ExtensionRequest::SendEmptyResponseLocked(bool failed, bool keepAsked) {
  // The status the extension left in the block, with an empty body.
  int status = ecb_.dwHttpStatusCode >= 100 && ecb_.dwHttpStatusCode <= 999
                   ? static_cast<int>(ecb_.dwHttpStatusCode) : 200;
  if (failed) status = 500;
  HeaderBlockInfo block;
  if (!StatusHasNoBody(status)) {
    block.lines = "Content-Length: 0\r\n";
    block.content_length = 0;
  }
  // The session ends right after; a connection that failed closes without the head.
  (void)SendHeadLocked(status, std::to_string(status) + " " + ReasonPhrase(status), block, keepAsked);
}

void ExtensionRequest::LogAccessLocked() {
  if (settings_->accessLog == nullptr || !settings_->accessLog->enabled()) return;
  std::string referer, agent;
  info_.FindHeader("Referer", &referer);
  info_.FindHeader("User-Agent", &agent);
  // Text left in the block's log field comes first, then what HSE_APPEND_LOG_PARAMETER added.
  ecb_.lpszLogData[HSE_LOG_BUFFER_LEN - 1] = '\0';
  std::string logText = ecb_.lpszLogData;
  if (!logText.empty() && !logText_.empty()) logText += ' ';
  logText += logText_;
  settings_->accessLog->Write(AccessRecord{info_.remoteAddr, info_.method, info_.target, info_.version,
                                            status_, framing_.bodyBytes(), referer, agent, logText});
}

void ExtensionRequest::CompleteIo(PFN_HSE_IO_COMPLETION callback, PVOID context, uint64_t bytes, DWORD error) {
  if (host_->completionsOnIoThread) return RunCompletion(callback, context, bytes, error);
  CompleteAsync(callback, context, bytes, error);
}

void ExtensionRequest::CompleteAsync(PFN_HSE_IO_COMPLETION callback, PVOID context, uint64_t bytes, DWORD error) {
  if (callback == nullptr) return;
  host_->pool->Post([self = shared_from_this(), callback, context, bytes, error] {
    self->RunCompletion(callback, context, bytes, error);
  });
}

void ExtensionRequest::RunCompletion(PFN_HSE_IO_COMPLETION callback, PVOID context, uint64_t bytes, DWORD error) {
  if (callback == nullptr) return;
  const auto self = shared_from_this();  // the callback may end the session
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;  // the extension has let go of the block
  }
  try {
    callback(&ecb_, context, static_cast<DWORD>(bytes), error);
  } catch (...) {
    LogError("an I/O completion callback raised an exception");
  }
}

}  // namespace quorvel::httpd

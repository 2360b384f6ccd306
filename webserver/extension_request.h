// extension_request.h: one session of the extension: the control block handed to
// HttpExtensionProc, its four callbacks and the support functions, and the end of the
// session. The block stays valid until the extension ends the session, whatever happens to
// the connection meanwhile.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/isapi/httpext.h"
#include "webserver/extension_channel.h"
#include "webserver/request_info.h"
#include "webserver/response_framing.h"
#include "webserver/response_head.h"

namespace quorvel::httpd {

class ExtensionModule;
class RequestThreadPool;
struct ServerSettings;

// What every session shares: the loaded extension and the request threads.
struct ExtensionHost {
  ExtensionModule* module = nullptr;
  RequestThreadPool* pool = nullptr;
  HANDLE serverToken = nullptr;     // the server's own identity, handed out for anonymous users
  // Completion callbacks run on the connection's I/O thread (the extension returns at once
  // from them as from HttpExtensionProc), else on a request thread.
  bool completionsOnIoThread = false;
  std::atomic<int> openSessions{0};
};

class ExtensionRequest : public std::enable_shared_from_this<ExtensionRequest> {
 public:
  // The session holds itself alive until it ends. `preload` is the first part of the body;
  // `host` and `settings` outlive the session.
  static std::shared_ptr<ExtensionRequest> Create(ExtensionHost* host, const ServerSettings* settings,
                                                  RequestInfo info, std::string preload,
                                                  std::shared_ptr<ExtensionChannel> channel);
  ~ExtensionRequest();
  ExtensionRequest(const ExtensionRequest&) = delete;
  ExtensionRequest& operator=(const ExtensionRequest&) = delete;

  // On a request thread or the connection's I/O thread: calls HttpExtensionProc and acts on
  // its result.
  void Run();

 private:
  enum class EndKind { kReturnedSuccess, kReturnedKeepConn, kReturnedError, kDone, kDoneError };

  ExtensionRequest(ExtensionHost* host, const ServerSettings* settings, RequestInfo info, std::string preload,
                   std::shared_ptr<ExtensionChannel> channel);

  static std::shared_ptr<ExtensionRequest> FromConn(HCONN conn);
  [[nodiscard]] static BOOL OnGetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  [[nodiscard]] static BOOL OnWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags);
  [[nodiscard]] static BOOL OnReadClient(HCONN conn, LPVOID buffer, LPDWORD size);
  [[nodiscard]] static BOOL OnServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                      LPDWORD dataType);

  [[nodiscard]] BOOL GetServerVariable(LPCSTR name, LPVOID buffer, LPDWORD size);
  [[nodiscard]] BOOL WriteClient(LPVOID buffer, LPDWORD bytes, DWORD flags);
  [[nodiscard]] BOOL ReadClient(LPVOID buffer, LPDWORD size);
  [[nodiscard]] BOOL AsyncReadClient(LPVOID buffer, LPDWORD size, LPDWORD flags);
  [[nodiscard]] BOOL SendResponseHeader(LPCSTR status, size_t statusLength, LPCSTR header, size_t headerLength,
                          bool keepConnection);
  [[nodiscard]] BOOL SendRedirect(LPCSTR url, LPDWORD length);
  [[nodiscard]] BOOL TransmitFile(const HSE_TF_INFO* info);
  // The file bytes `info` asks for from the open file `fd`; false when it cannot be sent.
  static bool TransmitLength(int fd, const HSE_TF_INFO* info, uint64_t* length);
  [[nodiscard]] BOOL DoneWithSession(LPDWORD statusWord);
  [[nodiscard]] BOOL SetCompletion(PFN_HSE_IO_COMPLETION callback, PVOID context);
  [[nodiscard]] BOOL GetImpersonationToken(LPVOID out);
  [[nodiscard]] BOOL MapUrlToPathEx(LPCSTR url, LPDWORD length, HSE_URL_MAPEX_INFO* info);
  [[nodiscard]] BOOL AppendLogText(LPCSTR text, LPDWORD length);

  // The helpers below run with mutex_ held.
  // Both return 0, or the error of a connection known to have failed.
  [[nodiscard]] DWORD SendHeadLocked(int status, const std::string& statusLine, const HeaderBlockInfo& block,
                       bool keepAsked);
  [[nodiscard]] DWORD SendDefaultHeadLocked();
  void FinishLocked(EndKind kind);
  // A session that wrote nothing: the head alone, with the status the extension left.
  void SendEmptyResponseLocked(bool failed, bool keepAsked);
  void LogAccessLocked();

  // Reports a finished asynchronous operation from the connection's I/O thread: the callback
  // runs right there or on a request thread, as the host is set up.
  void CompleteIo(PFN_HSE_IO_COMPLETION callback, PVOID context, uint64_t bytes, DWORD error);
  // Runs the extension's completion callback on a request thread.
  void CompleteAsync(PFN_HSE_IO_COMPLETION callback, PVOID context, uint64_t bytes, DWORD error);
  // Runs the callback on the calling thread, unless the session has ended.
  void RunCompletion(PFN_HSE_IO_COMPLETION callback, PVOID context, uint64_t bytes, DWORD error);

  EXTENSION_CONTROL_BLOCK ecb_{};
  ExtensionHost* const host_;
  const ServerSettings* const settings_;
  const RequestInfo info_;
  std::string preload_;
  std::string method_, query_, pathInfo_, pathTranslated_, contentType_;
  std::shared_ptr<ExtensionChannel> channel_;

  std::mutex mutex_;
  std::shared_ptr<ExtensionRequest> self_;  // held until the session ends
  PFN_HSE_IO_COMPLETION completion_ = nullptr;
  PVOID completionContext_ = nullptr;
  bool headersSent_ = false;
  bool ended_ = false;
  ResponseFraming framing_;
  int status_ = 0;               // status of the head sent
  std::string logText_;
};

}  // namespace quorvel::httpd

// http_server_context.h: IHttpServerContext, the request as a handler sees it: the request's
// method, paths, body and server variables, and the response's headers, body, redirects,
// files, log text and end. The slot order is shared with handler libraries and fixed.
#pragma once
#include "platform/com/unknown.h"
#include "platform/isapi/httpext.h"

namespace quorvel {

// Threads: a handler calls its request's context on the pool thread of the current pass (or
// in a completion callback); the calls of one request must not overlap. The context is the
// host's and valid from InitRequest until EndRequest returns; every string and buffer it
// returns is owned by the context and valid as long. Used after the request ended, a call
// throws HResultException(E_FAIL) (shared/hresult_exception.h). BOOL calls return FALSE on
// failure with the reason in GetLastError() when the server gives one (ERROR_INVALID_PARAMETER
// for a null argument is not always set).
class IHttpServerContext : public IUnknown {
 public:
  // The request line's method, query (after "?", "" if none), path after the script
  // (PATH_INFO), that path mapped to a file, and the script's own file. Never block.
  virtual LPCSTR GetMethod() = 0;
  virtual LPCSTR GetQuery() = 0;
  virtual LPCSTR GetExtraPath() = 0;
  virtual LPCSTR GetPhysicalPath() = 0;
  virtual LPCSTR GetScriptFile() = 0;
  // The body's length, or HSE_UNKNOWN_CONTENT_LENGTH: then Read gives 0 bytes at its end.
  virtual DWORD GetContentLength() = 0;
  // The first part of the body, already read with the head: GetPreloadedLength bytes at
  // GetPreloadedData. Read and ReadAsync give what follows it.
  virtual DWORD GetPreloadedLength() = 0;
  virtual LPBYTE GetPreloadedData() = 0;
  virtual LPCSTR GetMediaType() = 0;
  // Copies the variable's value with its final NUL into the caller's `buffer` of *size
  // bytes; *size becomes the bytes copied. FALSE with ERROR_INSUFFICIENT_BUFFER and *size the
  // bytes needed when it is too small (or NULL); ERROR_INVALID_INDEX for an unknown name.
  virtual BOOL ReadServerVariable(LPCSTR name, LPSTR buffer, DWORD* size) = 0;
  // The client's security token; the handle stays the context's (do not close it).
  virtual BOOL GetClientToken(HANDLE* token) = 0;
  // Writes *bytes of the caller's buffer to the client; blocks until the server has taken
  // them (its write queue may make it wait for the client). *bytes is the count written.
  virtual BOOL Write(LPCVOID buffer, DWORD* bytes) = 0;
  // Starts the write and returns; the buffer stays the caller's and must live until the
  // completion, which comes as the next pass (after a 31 or 32 status) or to the callback of
  // SetCompletionCallback. One asynchronous operation at a time per request.
  virtual BOOL WriteAsync(LPCVOID buffer, DWORD* bytes) = 0;
  // Reads at most *size bytes of the body into the caller's buffer, blocking the pool thread
  // until some arrive; *size becomes the count, 0 at the end of the body.
  virtual BOOL Read(LPVOID buffer, DWORD* size) = 0;
  // Starts a read into the caller's buffer (kept alive until the completion) and returns; the
  // count read comes with the completion (asyncCompleteProc's `bytes`, 0 at the end).
  virtual BOOL ReadAsync(LPVOID buffer, DWORD* size) = 0;
  // Answers with a redirect to `url` (the handler writes nothing else); throws for NULL.
  virtual BOOL Redirect(LPCSTR url) = 0;
  // Sends the status line (e.g. "200 OK") and the header lines (each ending in CRLF, the
  // block ending in an empty line). Only the first call sends; later ones return TRUE.
  // keepConnection FALSE closes the connection after the response (which may then have no
  // length).
  virtual BOOL SendHeaders(LPCSTR headers, LPCSTR status, BOOL keepConnection) = 0;
  // Tells the server the request is done, with `httpStatus` for its log. The host calls it
  // when the request finishes; a handler has no need to.
  virtual BOOL EndSession(DWORD httpStatus) = 0;
  // The callback for the completions of this request's asynchronous I/O, on an I/O thread,
  // in place of the host's next pass. `context` is passed through.
  virtual BOOL SetCompletionCallback(PFN_HSE_IO_COMPLETION callback, PVOID context) = 0;
  // Sends `bytesToWrite` bytes of the open `file` from `offset` between
  // the optional head and tail buffers, asynchronously: the file handle and the buffers stay
  // the caller's until `callback` runs with `context`. `status` and `flags` as for the
  // server's transmit-file request.
  virtual BOOL SendFile(HANDLE file, PFN_HSE_IO_COMPLETION callback, PVOID context, LPCSTR status,
                        DWORD bytesToWrite, DWORD offset, PVOID head, DWORD headLength, PVOID tail,
                        DWORD tailLength, DWORD flags) = 0;
  // Adds `text` (*length bytes; NULL length: up to its NUL) to the request's access-log
  // line; the text is copied. After the request ended: FALSE, no exception.
  virtual BOOL AppendLog(LPCSTR text, DWORD* length) = 0;
  // Maps a URL path of `length` characters (0: up to its NUL) to its file and attributes in
  // *info (the caller's record).
  virtual BOOL MapUrl(LPCSTR url, DWORD length, HSE_URL_MAPEX_INFO* info) = 0;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IHttpServerContext, "{813F3F00-3881-11D3-977B-00C04F8EE25E}");

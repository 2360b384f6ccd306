// http_server_context.h: IHttpServerContext, the request as a handler sees it: the request's
// method, paths, body and server variables, and the response's headers, body, redirects,
// files, log text and end. The slot order is shared with handler libraries and fixed.
#pragma once
#include "platform/com/unknown.h"
#include "platform/isapi/httpext.h"

namespace quorvel {

class IHttpServerContext : public IUnknown {
 public:
  virtual LPCSTR GetMethod() = 0;
  virtual LPCSTR GetQuery() = 0;
  virtual LPCSTR GetExtraPath() = 0;
  virtual LPCSTR GetPhysicalPath() = 0;
  virtual LPCSTR GetScriptFile() = 0;
  // The body's length, or HSE_UNKNOWN_CONTENT_LENGTH: then Read gives 0 bytes at its end.
  virtual DWORD GetContentLength() = 0;
  virtual DWORD GetPreloadedLength() = 0;
  virtual LPBYTE GetPreloadedData() = 0;
  virtual LPCSTR GetMediaType() = 0;
  virtual BOOL ReadServerVariable(LPCSTR name, LPSTR buffer, DWORD* size) = 0;
  virtual BOOL GetClientToken(HANDLE* token) = 0;
  virtual BOOL Write(LPCVOID buffer, DWORD* bytes) = 0;
  virtual BOOL WriteAsync(LPCVOID buffer, DWORD* bytes) = 0;
  virtual BOOL Read(LPVOID buffer, DWORD* size) = 0;
  virtual BOOL ReadAsync(LPVOID buffer, DWORD* size) = 0;
  virtual BOOL Redirect(LPCSTR url) = 0;
  virtual BOOL SendHeaders(LPCSTR headers, LPCSTR status, BOOL keepConnection) = 0;
  virtual BOOL EndSession(DWORD httpStatus) = 0;
  virtual BOOL SetCompletionCallback(PFN_HSE_IO_COMPLETION callback, PVOID context) = 0;
  virtual BOOL SendFile(HANDLE file, PFN_HSE_IO_COMPLETION callback, PVOID context, LPCSTR status,
                        DWORD bytesToWrite, DWORD offset, PVOID head, DWORD headLength, PVOID tail,
                        DWORD tailLength, DWORD flags) = 0;
  virtual BOOL AppendLog(LPCSTR text, DWORD* length) = 0;
  virtual BOOL MapUrl(LPCSTR url, DWORD length, HSE_URL_MAPEX_INFO* info) = 0;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IHttpServerContext, "{813F3F00-3881-11D3-977B-00C04F8EE25E}");

// error_provider.h: the error responses of the extension: the table of status lines and
// pages by status and sub-code, CDefaultErrorProvider that sends them through a request's
// context, and the fixed server-error response sent straight through the control block
// after a failed start-up.
#pragma once
#include <span>
#include <string>

#include "platform/isapi/httpext.h"
#include "platform/win32/types.h"
#include "shared/http_server_context.h"

namespace quorvel {

struct HttpStatusRow {
  DWORD status;
  DWORD subCode;
  LPCSTR reason;
  UINT page;  // string-resource id, 0 = no page
};

// The 64 rows, searched in order for the first row matching both status and sub-code.
std::span<const HttpStatusRow> HttpStatusTable();
const HttpStatusRow* FindStatusRow(DWORD status, DWORD subCode);

// The page text of resource `id` from `module`'s string table; false when it cannot be loaded.
bool LoadPageText(HINSTANCE module, UINT id, std::string* text);

class CDefaultErrorProvider {
 public:
  // Pages are read from `module`'s string table; NULL: the extension's own, looked up when
  // a page is sent (the provider may be constructed before the table is registered).
  explicit CDefaultErrorProvider(HINSTANCE module = nullptr) : module_(module) {}

  // Sends the status line and page for (status, subCode); headers already sent on the
  // context are not sent again, so the page follows what the handler wrote.
  void SendErrorPage(IHttpServerContext* context, DWORD status, DWORD subCode) const;

 private:
  HINSTANCE module_;
};

// The generic 500 response written directly through the control block.
DWORD SendServerErrorResponse(EXTENSION_CONTROL_BLOCK* ecb, HINSTANCE module);

}  // namespace quorvel

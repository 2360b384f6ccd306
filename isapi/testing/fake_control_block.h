// fake_control_block.h: a control block for tests of the contexts: it keeps every callback
// and support-function call the extension makes, with the records it was given, and
// answers with results the test chooses.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/isapi/httpext.h"

namespace quorvel::testing {

struct SupportCall {
  DWORD request = 0;
  LPVOID buffer = nullptr;
  bool hasSize = false;
  DWORD size = 0;
  LPDWORD dataType = nullptr;
  DWORD word = 0;                   // DONE_WITH_SESSION state, ASYNC_READ flags
  std::string text;                 // redirect URL, log text, map URL
  HSE_SEND_HEADER_EX_INFO headers{};
  std::string headerText, statusText;
  HSE_TF_INFO transmit{};
};

struct WriteCall {
  std::string bytes;
  DWORD flags = 0;
};

class FakeControlBlock {
 public:
  FakeControlBlock(const char* method = "GET", const char* query = "", const char* pathInfo = "/",
                   const char* translated = "/site/page.dll");
  FakeControlBlock(const FakeControlBlock&) = delete;
  FakeControlBlock& operator=(const FakeControlBlock&) = delete;

  EXTENSION_CONTROL_BLOCK* Block() { return &ecb_; }
  void SetTranslated(const char* path);

  std::map<std::string, std::string> variables;
  std::vector<SupportCall> supportCalls;
  std::vector<WriteCall> writes;
  std::vector<std::string> variableReads;
  std::string body;          // what ReadClient hands out
  BOOL supportResult = TRUE;  // what every support function answers
  BOOL writeResult = TRUE;

  std::string Written() const;
  size_t CountOf(DWORD request) const;
  const SupportCall* Last(DWORD request) const;

 private:
  static FakeControlBlock* From(HCONN connection) { return static_cast<FakeControlBlock*>(connection); }
  static BOOL GetServerVariable(HCONN connection, LPSTR name, LPVOID buffer, LPDWORD size);
  static BOOL WriteClient(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD flags);
  static BOOL ReadClient(HCONN connection, LPVOID buffer, LPDWORD size);
  static BOOL ServerSupportFunction(HCONN connection, DWORD request, LPVOID buffer, LPDWORD size,
                                    LPDWORD dataType);

  EXTENSION_CONTROL_BLOCK ecb_{};
  std::string method_, query_, pathInfo_, translated_, contentType_ = "text/plain";
};

}  // namespace quorvel::testing

// parsed_url.h: CParsedUrl, a URL split into scheme, user, password, host, port, path and
// query part, held in fixed-size UTF-16 arrays, with parsing, composing and escaping.
#pragma once
#include <cstdint>

#include "client/http/url_scheme.h"
#include "platform/win32/types.h"

namespace quorvel {

class CParsedUrl {
 public:
  static constexpr DWORD kMaxSchemeLength = 32;
  static constexpr DWORD kMaxHostLength = 256;
  static constexpr DWORD kMaxUserLength = 128;
  static constexpr DWORD kMaxPasswordLength = 128;
  static constexpr DWORD kMaxPathLength = 2048;
  static constexpr DWORD kMaxQueryLength = 2048;
  // Longest text a parse collects for one part before it gives up.
  static constexpr DWORD kMaxCollectLength = 2089;
  // Size in characters of the buffers that receive a whole URL (composed or escaped).
  static constexpr DWORD kUrlBufferLength = 2084;
  static constexpr DWORD kMaxEscapedLength = 2082;

  // The http defaults: scheme "http", port 80, every other part empty.
  CParsedUrl();

  void ResetParts();
  void CopyParts(const CParsedUrl& other);

  bool AssignScheme(const char16_t* name);
  bool AssignHost(const char16_t* text);
  bool AssignUser(const char16_t* text);
  bool AssignPassword(const char16_t* text);
  bool AssignPath(const char16_t* text);
  bool AssignQueryPart(const char16_t* text);
  void AssignPort(uint16_t port) { port_ = port; }

  const char16_t* GetSchemeName() const { return scheme_; }
  const char16_t* GetHostName() const { return host_; }
  const char16_t* GetUserName() const { return user_; }
  const char16_t* GetPassword() const { return password_; }
  const char16_t* GetPath() const { return path_; }
  const char16_t* GetQueryPart() const { return query_; }
  DWORD GetSchemeNameLength() const { return schemeLength_; }
  DWORD GetHostNameLength() const { return hostLength_; }
  DWORD GetUserNameLength() const { return userLength_; }
  DWORD GetPasswordLength() const { return passwordLength_; }
  DWORD GetPathLength() const { return pathLength_; }
  DWORD GetQueryPartLength() const { return queryLength_; }
  uint16_t GetPort() const { return port_; }
  UrlScheme GetScheme() const { return schemeNumber_; }

  // Splits `text` into this object (reset it first); on failure the object is left empty.
  // A null text throws CHResultException(E_FAIL).
  bool Parse(const char16_t* text);

  // Writes the URL into `buffer`; `size` is its room in characters on entry and the count
  // written on success. Too small a buffer: false, and `size` gets the room needed.
  bool Compose(char16_t* buffer, DWORD* size) const;

  static uint16_t SchemeDefaultPort(int32_t scheme);

  // Percent-escapes `text` as a browser does before the first "?" or "#" (UTF-8 bytes,
  // lower-case hex) into `output`, which holds kUrlBufferLength characters.
  // `outLength` receives the escaped length plus 1.
  static bool EscapeUrlText(const char16_t* text, char16_t* output, DWORD* outLength);

 private:
  bool ParseText(const char16_t* text);
  bool AssignPathAndQuery(const char16_t* text, size_t rest, size_t length);
  void SettlePort(bool portSeen);

  char16_t scheme_[kMaxSchemeLength + 1];
  char16_t host_[kMaxHostLength + 1];
  char16_t user_[kMaxUserLength + 1];
  char16_t password_[kMaxPasswordLength + 1];
  char16_t path_[kMaxPathLength + 1];
  char16_t query_[kMaxQueryLength + 1];
  uint16_t port_;
  UrlScheme schemeNumber_;
  DWORD schemeLength_;
  DWORD hostLength_;
  DWORD userLength_;
  DWORD passwordLength_;
  DWORD pathLength_;
  DWORD queryLength_;
};

}  // namespace quorvel

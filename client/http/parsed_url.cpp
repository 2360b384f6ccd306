// parsed_url.cpp: the URL walk, composing and browser-style escaping.
#include "client/http/parsed_url.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/http/wide_text.h"
#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

// Stores `text` into a part of capacity `capacity`; false (part unchanged) when too long.
bool StorePart(const char16_t* text, size_t length, DWORD capacity, char16_t* part, DWORD* partLength) {
  if (length > capacity) return false;
  std::memcpy(part, text, length * sizeof(char16_t));
  part[length] = 0;
  *partLength = static_cast<DWORD>(length);
  return true;
}

bool StorePart(const char16_t* text, DWORD capacity, char16_t* part, DWORD* partLength) {
  if (text == nullptr) ThrowHResult(E_FAIL);
  return StorePart(text, WideLength(text), capacity, part, partLength);
}

// The port text read like C's atoi: blanks, a sign, digits up to the first other character.
uint16_t PortFromText(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpaceByte(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + (negative ? 1 : 0);  // saturates like strtol
  }
  if (negative) value = -value;
  return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFFFF);
}

bool NeedsEscape(unsigned char b) {
  if (b <= 0x1F || b >= 0x7F) return true;
  return std::strchr(" \"$&+,;<=>@[\\]^`{|}", b) != nullptr;
}

// Appends `text` to `out` unless that would pass `limit` characters.
bool Collect(std::u16string* out, char16_t c, size_t limit) {
  if (out->size() >= limit) return false;
  out->push_back(c);
  return true;
}

}  // namespace

CParsedUrl::CParsedUrl() {
  ResetParts();
  AssignScheme(u"http");
}

void CParsedUrl::ResetParts() {
  scheme_[0] = host_[0] = user_[0] = password_[0] = path_[0] = query_[0] = 0;
  schemeLength_ = hostLength_ = userLength_ = passwordLength_ = pathLength_ = queryLength_ = 0;
  port_ = 0;
  schemeNumber_ = SchemeUnknown;
}

void CParsedUrl::CopyParts(const CParsedUrl& other) {
  if (&other != this) *this = other;
}

bool CParsedUrl::AssignScheme(const char16_t* name) {
  if (name == nullptr) ThrowHResult(E_FAIL);
  const std::u16string_view text(name);
  for (const UrlSchemeEntry& entry : kUrlSchemeTable) {
    if (EqualsIgnoreCase(text, entry.name)) {
      schemeNumber_ = entry.scheme;
      port_ = entry.defaultPort;
      return StorePart(name, text.size(), kMaxSchemeLength, scheme_, &schemeLength_);
    }
  }
  schemeNumber_ = SchemeUnknown;
  if (text.size() > kMaxSchemeLength) return false;
  port_ = 0;
  return StorePart(name, text.size(), kMaxSchemeLength, scheme_, &schemeLength_);
}

bool CParsedUrl::AssignHost(const char16_t* text) { return StorePart(text, kMaxHostLength, host_, &hostLength_); }

bool CParsedUrl::AssignUser(const char16_t* text) { return StorePart(text, kMaxUserLength, user_, &userLength_); }

bool CParsedUrl::AssignPassword(const char16_t* text) {
  if (text == nullptr) ThrowHResult(E_FAIL);
  if (text[0] != 0 && userLength_ == 0) return false;
  return StorePart(text, kMaxPasswordLength, password_, &passwordLength_);
}

bool CParsedUrl::AssignPath(const char16_t* text) { return StorePart(text, kMaxPathLength, path_, &pathLength_); }

bool CParsedUrl::AssignQueryPart(const char16_t* text) {
  return StorePart(text, kMaxQueryLength, query_, &queryLength_);
}

uint16_t CParsedUrl::SchemeDefaultPort(int32_t scheme) {
  if (scheme < 0 || scheme > SchemeSocks) return 0;
  return kUrlSchemeTable[scheme].defaultPort;
}

bool CParsedUrl::Parse(const char16_t* text) {
  if (text == nullptr) ThrowHResult(E_FAIL);
  if (ParseText(text)) return true;
  ResetParts();
  return false;
}

// One pass over the text: scheme, then user/password, host and port, each ended by the
// character that introduces the next part; the rest is path and query part.
bool CParsedUrl::ParseText(const char16_t* text) {
  const size_t length = WideLength(text);
  if (length == 0) return false;

  std::u16string work;
  bool schemeSeen = false;
  bool userSeen = false;
  bool hostSeen = false;
  bool portSeen = false;
  size_t rest = length;  // where the path begins
  size_t i = 0;
  bool restFound = false;

  while (i < length && !restFound) {
    const char16_t c = text[i];
    if (c == u':' && !schemeSeen) {
      if (!AssignScheme(work.c_str())) return false;
      schemeSeen = true;
      const bool slash1 = i + 1 < length && text[i + 1] == u'/';
      const bool slash2 = slash1 && i + 2 < length && text[i + 2] == u'/';
      if (slash2) {
        if (schemeNumber_ == SchemeMailto) return false;
        i += 3;
        if (schemeNumber_ == SchemeFile) {
          rest = i;
          restFound = true;
        }
      } else if (slash1) {
        rest = i + 1;
        restFound = true;
      } else {
        ++i;
        if (schemeNumber_ == SchemeFile) {
          rest = i;
          restFound = true;
        }
      }
      work.clear();
      continue;
    }
    if (c == u':') {
      // A port or a password: collect up to "/", "@" or the end.
      std::u16string second;
      ++i;
      while (i < length && text[i] != u'/' && text[i] != u'@') {
        if (!Collect(&second, text[i], kMaxUserLength)) return false;
        ++i;
      }
      const bool atEnd = i == length;
      if (!portSeen && (atEnd || text[i] == u'/')) {
        if (!AssignHost(work.c_str())) return false;
        port_ = PortFromText(second);
        hostSeen = portSeen = true;
        continue;
      }
      if (atEnd || text[i] != u'@' || userSeen) return false;
      if (work.size() > kMaxUserLength || !AssignUser(work.c_str())) return false;
      if (!AssignPassword(second.c_str())) return false;
      userSeen = true;
      ++i;
      work.clear();
      continue;
    }
    if (c == u'@') {
      if (userSeen || work.size() > kMaxUserLength || !AssignUser(work.c_str())) return false;
      userSeen = true;
      ++i;
      work.clear();
      continue;
    }
    const bool last = i + 1 == length;
    if (c == u'/' || c == u'?' || last) {
      rest = i;
      if (c != u'/' && c != u'?') {
        if (!Collect(&work, c, kMaxCollectLength)) return false;
        rest = length;
      }
      if (!hostSeen) {
        if (!AssignHost(work.c_str())) return false;
        hostSeen = true;
      }
      if (!schemeSeen) return false;
      restFound = true;
      continue;
    }
    if (!Collect(&work, c, kMaxCollectLength)) return false;
    ++i;
  }
  if (!schemeSeen) return false;

  if (!AssignPathAndQuery(text, rest, length)) return false;
  SettlePort(portSeen);
  return true;
}

// The path runs up to the first "#" or "?" (a file path keeps both); the rest is the query part.
bool CParsedUrl::AssignPathAndQuery(const char16_t* text, size_t rest, size_t length) {
  size_t pathEnd = rest;
  while (pathEnd < length && (schemeNumber_ == SchemeFile || (text[pathEnd] != u'#' && text[pathEnd] != u'?'))) {
    ++pathEnd;
  }
  if (pathEnd - rest > kMaxCollectLength || length - pathEnd > kMaxCollectLength) return false;
  if (pathEnd > rest) {
    const std::u16string path(text + rest, pathEnd - rest);
    if (!AssignPath(path.c_str())) return false;
  }
  return length == pathEnd || AssignQueryPart(text + pathEnd);
}

// Schemes without a port have none; the others keep an explicit port or get their default.
void CParsedUrl::SettlePort(bool portSeen) {
  if (schemeNumber_ == SchemeFile || schemeNumber_ == SchemeNews || schemeNumber_ == SchemeMailto) {
    port_ = 0;
  } else if (!portSeen) {
    port_ = SchemeDefaultPort(schemeNumber_);
  }
}

bool CParsedUrl::Compose(char16_t* buffer, DWORD* size) const {
  const bool mailto = schemeNumber_ == SchemeMailto;
  const bool showPort = port_ != SchemeDefaultPort(schemeNumber_);
  const bool addSlash = pathLength_ > 0 && path_[0] != u'/' && path_[0] != u'\\';
  char16_t portText[8] = {};
  DWORD portLength = 0;
  if (hostLength_ > 0 && showPort) {
    char digits[8];
    const int n = std::snprintf(digits, sizeof digits, ":%d", static_cast<int>(port_));
    for (int k = 0; k < n; ++k) portText[k] = static_cast<char16_t>(digits[k]);
    portLength = static_cast<DWORD>(n);
  }

  DWORD needed = schemeLength_ + (mailto ? 1 : 3);
  if (userLength_ > 0) needed += userLength_ + (passwordLength_ > 0 ? 1 + passwordLength_ : 0) + 1;
  if (hostLength_ > 0) needed += hostLength_ + portLength + (addSlash ? 1 : 0);
  needed += pathLength_ + queryLength_;
  if (buffer == nullptr || *size < needed + 1) {
    *size = needed + 1;
    return false;
  }

  std::u16string out;
  out.reserve(needed);
  if (schemeLength_ > 0) {
    out.append(scheme_, schemeLength_);
    out += mailto ? u":" : u"://";
  }
  if (userLength_ > 0) {
    out.append(user_, userLength_);
    if (passwordLength_ > 0) {
      out += u':';
      out.append(password_, passwordLength_);
    }
    out += u'@';
  }
  if (hostLength_ > 0) {
    out.append(host_, hostLength_);
    out.append(portText, portLength);
    if (addSlash) out += u'/';
  }
  out.append(path_, pathLength_);
  out.append(query_, queryLength_);
  std::memcpy(buffer, out.data(), out.size() * sizeof(char16_t));
  buffer[out.size()] = 0;
  *size = static_cast<DWORD>(out.size());
  return true;
}

bool CParsedUrl::EscapeUrlText(const char16_t* text, char16_t* output, DWORD* outLength) {
  if (text == nullptr || output == nullptr || outLength == nullptr) return false;
  const size_t length = WideLength(text);
  if (length == 0) {
    output[0] = 0;
    *outLength = 1;
    return true;
  }
  const std::string bytes = Utf8FromUtf16(text, length);
  if (bytes.empty()) return false;

  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  bool inQuery = false;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    inQuery = inQuery || b == '?' || b == '#';
    const bool escape = !inQuery && NeedsEscape(b);
    if (escaped.size() + (escape ? 3 : 1) > kMaxEscapedLength) return false;
    if (escape) {
      escaped += '%';
      escaped += kHex[b >> 4];
      escaped += kHex[b & 0xF];
    } else {
      escaped += ch;
    }
  }
  for (size_t k = 0; k < escaped.size(); ++k) output[k] = static_cast<unsigned char>(escaped[k]);
  output[escaped.size()] = 0;
  *outLength = static_cast<DWORD>(escaped.size() + 1);
  return true;
}

}  // namespace quorvel

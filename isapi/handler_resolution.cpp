// handler_resolution.cpp: handler names from queries, the stencil's handler-tag scanner,
// the tag split and the library path resolution.
#include "isapi/handler_resolution.h"

#include <cstring>
#include <string>

#include "isapi/base/ascii_case.h"
#include "platform/win32/win32.h"
#include "shared/hresult_exception.h"
#include "shared/packed_status.h"
#include "shared/web_request_handler.h"

namespace quorvel {
namespace {

// Turns request text into the library and handler that serve it. A query yields a handler name
// directly. A stencil file is read in pieces through a character-driven scanner whose state
// outlives each piece, and the tag value it stores is then fit for the split into library path and
// handler name; a relative library path is finally joined to the script's directory. Expected
// failures come back as packed statuses or FALSE, while null output pointers and failed path
// conversions raise exceptions. Results go into caller-owned fixed buffers, so lengths are checked
// before characters are copied.
constexpr char kDefaultHandler[] = "Default";
constexpr char kHandlerParameter[] = "Handler=";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The value of the first "Handler=" of `query` when it starts the query or follows "&";
// NULL when there is none there.
LPCSTR FindHandlerValue(LPCSTR query) {
  // Only the first match is examined: in "xHandler=A&Handler=B" it follows "x", so the result is
  // NULL although a later one follows "&".
  if (query == nullptr) return nullptr;
  LPCSTR found = std::strstr(query, kHandlerParameter);
  if (found == nullptr || (found != query && found[-1] != '&')) return nullptr;
  return found + sizeof(kHandlerParameter) - 1;
}

// The caller must have limited `length` to kMaxHandlerName, because nothing is checked here and
// the NUL needs the last place.
void SetName(char (&name)[kHandlerNameSize], const char* text, size_t length) {
  std::memcpy(name, text, length);
  name[length] = '\0';
}

// Finds the first ".dll/" (ASCII case ignored): library paths may contain "/" themselves.
LPCSTR FindLibrarySlash(LPCSTR value) {
  static constexpr char kMarker[] = ".dll/";
  for (LPCSTR p = value; *p; ++p) {
    // The comparison cannot run past the end of the value, since its NUL matches no marker
    // character and ends the inner loop.
    size_t i = 0;
    while (kMarker[i] && AsciiToLower(p[i]) == kMarker[i]) ++i;
    // Four characters on from the "." is the "/" itself: in "a.dll/b" the match starts at 1 and
    // the result points at 5.
    if (kMarker[i] == '\0') return p + 4;
  }
  return nullptr;
}

bool CopyPart(const char* text, size_t length, char* out, DWORD* capacity) {
  // `length` excludes the NUL, so an equal capacity is already too small: 65 characters in a
  // 65-byte buffer fail and report 66. The output is left untouched then.
  if (length >= *capacity) {
    *capacity = static_cast<DWORD>(length + 1);
    return false;
  }
  std::memcpy(out, text, length);
  out[length] = '\0';
  *capacity = static_cast<DWORD>(length);
  return true;
}

// The scanner over a stencil's bytes. The state survives from one piece to the next, so a
// tag split across two reads is found.
class HandlerTagScanner {
 public:
  // `out` must hold kHandlerTagSize characters and outlive the scanner, which writes into it
  // directly.
  explicit HandlerTagScanner(char* out) : out_(out) { out_[0] = '\0'; }

  // Scans one zero-terminated piece; false once the scan has stopped.
  bool Scan(const char* piece);
  DWORD Result() const { return result_; }
  // Characters are stored without a NUL while scanning, so this must run before the buffer is read
  // as a string.
  void Terminate() { out_[length_] = '\0'; }

 private:
  // The usual path runs from kSeek through the two opening braces, the keyword and the value to
  // the second closing brace. kSkip passes over the rest of a tag whose keyword differs or whose
  // value has already ended.
  enum State { kSeek, kOpen, kBeforeKeyword, kKeyword, kBeforeValue, kValue, kSkip, kClose };
  static constexpr char kKeywordText[] = "handler";
  static constexpr size_t kKeywordLength = sizeof(kKeywordText) - 1;

  // Handles one character; false when it is to be read again in the new state.
  bool Step(char c);
  // Ends the scan with a failure; the characters stored so far stay in the buffer.
  void Stop(DWORD result) {
    result_ = result;
    stopped_ = true;
  }

  char* out_;
  size_t length_ = 0;
  State state_ = kSeek;
  size_t keyword_ = 0;
  // True between the quotes of a value, where white space belongs to the value instead of ending
  // it.
  bool quoted_ = false;
  bool stopped_ = false;
  DWORD result_ = 0;
};

bool HandlerTagScanner::Scan(const char* piece) {
  const char* p = piece;
  while (*p && !stopped_) {
    // Plain text is skipped with a search for "{" rather than character by character. With none
    // left, the state stays kSeek for the next piece.
    if (state_ == kSeek) {
      const char* brace = std::strchr(p, '{');
      if (brace == nullptr) break;
      p = brace + 1;
      state_ = kOpen;
      continue;
    }
    // A refused character is offered again in the new state. This cannot loop forever, because
    // each refusal moves on to a later state and kValue and kSkip consume what they get.
    if (Step(*p)) ++p;
  }
  return !stopped_;
}

bool HandlerTagScanner::Step(char c) {
  switch (state_) {
    case kSeek:
      return true;
    case kOpen:
      state_ = c == '{' ? kBeforeKeyword : kSeek;
      return true;
    case kBeforeKeyword:
      if (IsWhite(c)) return true;
      state_ = kKeyword;
      keyword_ = 0;
      return false;
    case kKeyword:
      if (c != kKeywordText[keyword_]) {
        state_ = kSkip;
        return false;  // a "}" right here still closes the tag
      }
      if (++keyword_ == kKeywordLength) state_ = kBeforeValue;
      return true;
    case kBeforeValue:
      if (IsWhite(c)) return true;
      state_ = kValue;
      if (c == '"') {
        quoted_ = true;
        return true;
      }
      return false;
    case kValue:
      if (IsWhite(c) && !quoted_) {
        // White space ends an unquoted value unless a "/" was just stored: "a.dll/ b" becomes
        // "a.dll/b", while "a.dll b" keeps only "a.dll".
        state_ = length_ > 0 && out_[length_ - 1] == '/' ? kBeforeValue : kSkip;
        return true;
      }
      // Tested before the length limit, so a value that fills the buffer exactly can still be
      // closed. It also applies inside quotes.
      if (c == '}') {
        state_ = kClose;
        return true;
      }
      if (c == '"') {
        // A closing quote is dropped and the value goes on, so "my app.dll" in quotes followed by
        // /Main is stored as one value. A quote inside an unquoted value fails the scan.
        if (quoted_) {
          quoted_ = false;
        } else {
          Stop(HTTP_FAIL);
        }
        return true;
      }
      // One place is kept for the NUL: the 325th character is stored at index 324, and a 326th
      // stops the scan.
      if (length_ + 1 >= kHandlerTagSize) {
        Stop(HTTP_FAIL);
        return true;
      }
      out_[length_++] = c;
      return true;
    case kSkip:
      if (c == '}') state_ = kClose;
      return true;
    case kClose:
      if (c != '}') result_ = PackStatus(500, SUBERR_BAD_HANDLER_TAG);
      if (length_ > 0) {
        // The first tag with a value ends the scan, even when its second "}" is missing. A tag
        // without one, such as an include, sends the scanner back to look for the next "{{".
        stopped_ = true;
      } else {
        state_ = kSeek;
        quoted_ = false;
      }
      return true;
  }
  return true;
}

DWORD OpenFailureStatus(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND) return PackStatus(404, 0);
  if (error == ERROR_ACCESS_DENIED) return PackStatus(401, 0);
  return PackStatus(500, SUBERR_STENCIL_LOAD_FAIL);
}

// Closes the stencil file on every way out of the scan.
class FileCloser {
 public:
  explicit FileCloser(HANDLE file) : file_(file) {}
  ~FileCloser() { CloseHandle(file_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  HANDLE file_;
};

}  // namespace

std::u16string WidePath(LPCSTR path) {
  // With a length of -1 the count includes the NUL: "a.srf" needs 6 units, and 5 remain after the
  // resize.
  const int needed = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (needed <= 0) ThrowHResult(E_FAIL);
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), needed) <= 0) ThrowHResult(E_FAIL);
  wide.resize(static_cast<size_t>(needed) - 1);  // the count included the NUL
  return wide;
}

bool HasScriptExtension(LPCSTR path, LPCSTR extension) {
  if (path == nullptr) return false;
  const size_t length = std::strlen(path);
  const size_t extensionLength = std::strlen(extension);
  if (length < extensionLength) return false;
  return EqualsIgnoringAsciiCase(std::string_view(path + length - extensionLength, extensionLength), extension);
}

DWORD HandlerNameFromQuery(LPCSTR query, char (&name)[kHandlerNameSize]) {
  // Stored first, so the name is a valid string on every return, including the failing one. An
  // empty "Handler=" replaces it with an empty name.
  SetName(name, kDefaultHandler, sizeof(kDefaultHandler) - 1);
  LPCSTR value = FindHandlerValue(query);
  if (value == nullptr) return 0;
  LPCSTR end = std::strchr(value, '&');
  const size_t length = end ? static_cast<size_t>(end - value) : std::strlen(value);
  if (length > kMaxHandlerName) return PackStatus(500, SUBERR_HANDLER_NOT_FOUND);
  SetName(name, value, length);
  return 0;
}

DWORD ForwardHandlerName(LPCSTR query, char (&name)[kHandlerNameSize]) {
  SetName(name, kDefaultHandler, sizeof(kDefaultHandler) - 1);
  LPCSTR value = FindHandlerValue(query);
  if (value == nullptr) return 0;
  if (LPCSTR end = std::strchr(value, '&')) {
    const size_t length = static_cast<size_t>(end - value);
    SetName(name, value, length > kMaxHandlerName ? kMaxHandlerName : length);
    return 0;
  }
  const size_t length = std::strlen(value);
  if (length > kMaxHandlerName) return HTTP_FAIL;
  SetName(name, value, length);
  return 0;
}

DWORD ReadHandlerTag(LPCSTR path, char* out) {
  // Raised outside the try block, so it reaches the caller instead of becoming a status.
  if (out == nullptr) ThrowHResult(E_FAIL);
  out[0] = '\0';
  try {
    const std::u16string wide = WidePath(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return OpenFailureStatus(GetLastError());
    FileCloser closer(file);
    // Only disk files are scanned; a pipe or device that opens is refused before any read.
    if (GetFileType(file) != FILE_TYPE_DISK) return PackStatus(500, SUBERR_STENCIL_LOAD_FAIL);

    HandlerTagScanner scanner(out);
    // One byte more than a read can deliver, for the NUL that Scan relies on. A NUL within the
    // data ends only that piece, and scanning resumes with the next read.
    char piece[kStencilReadUnit + 1];
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file, piece, kStencilReadUnit, &read, nullptr)) {
        scanner.Terminate();
        return PackStatus(500, SUBERR_READFILE_FAILED);
      }
      if (read == 0) break;
      piece[read] = '\0';
      if (!scanner.Scan(piece)) break;
    }
    scanner.Terminate();
    return scanner.Result();
  } catch (...) {
    out[0] = '\0';
    return PackStatus(500, SUBERR_OUTOFMEM);
  }
}

BOOL SplitHandlerTag(LPCSTR value, char* libraryPath, DWORD* libraryCapacity, char* handlerName,
                     DWORD* handlerCapacity) {
  if (value == nullptr || libraryPath == nullptr || libraryCapacity == nullptr || handlerName == nullptr ||
      handlerCapacity == nullptr) {
    ThrowHResult(E_FAIL);
  }
  while (IsWhite(*value)) ++value;
  const char* pathEnd = nullptr;
  const char* name = kDefaultHandler;
  size_t nameLength = sizeof(kDefaultHandler) - 1;
  // The ".dll/" search comes first so that "../lib/h.dll/Main" splits after the library. The plain
  // "/" serves values such as "a.dll  /  b", where white space separates the two.
  const char* slash = FindLibrarySlash(value);
  if (slash == nullptr) slash = std::strchr(value, '/');
  if (slash != nullptr) {
    pathEnd = slash;
    name = slash + 1;
    while (IsWhite(*name)) ++name;
    nameLength = 0;
    while (name[nameLength] && !IsWhite(name[nameLength])) ++nameLength;
  } else {
    pathEnd = value + std::strlen(value);
  }
  while (pathEnd > value && IsWhite(pathEnd[-1])) --pathEnd;
  const char* path = value;
  size_t pathLength = static_cast<size_t>(pathEnd - value);
  // Quotes are removed only around at least one character: "q.dll" in quotes shrinks from 7 to 5,
  // but a bare pair of quotes stays as it is.
  if (pathLength >= 3 && path[0] == '"' && path[pathLength - 1] == '"') {
    ++path;
    pathLength -= 2;
  }
  // Both copies run before the results are combined, so the caller learns both lengths or needed
  // sizes even when the first part does not fit.
  const bool pathFits = CopyPart(path, pathLength, libraryPath, libraryCapacity);
  const bool nameFits = CopyPart(name, nameLength, handlerName, handlerCapacity);
  return pathFits && nameFits;
}

BOOL ResolveLibraryPath(IHttpServerContext* context, LPCSTR libraryPath, char* out) {
  if (context == nullptr || libraryPath == nullptr || out == nullptr) return FALSE;
  LPCSTR script = context->GetScriptFile();
  if (script == nullptr) return FALSE;
  const size_t scriptLength = std::strlen(script);
  if (scriptLength >= kLibraryPathSize) return FALSE;
  std::string joined(script, scriptLength);
  const size_t slash = joined.rfind('/');
  // The directory keeps its final "/", so "/site/pages/p.srf" leaves "/site/pages/". A script
  // without "/" leaves nothing, and the library path then stands alone.
  joined.resize(slash == std::string::npos ? 0 : slash + 1);
  // The limit applies to the joined text before "." and ".." are resolved, so a path that would
  // shrink below it is still refused.
  if (joined.size() + std::strlen(libraryPath) > kLibraryPathSize - 1) return FALSE;
  joined += libraryPath;
  return PathCanonicalizeA(out, joined.c_str());
}

}  // namespace quorvel

// response_framing.h: how an extension's response is carried on the connection: the head the
// server writes around the extension's status and header lines, and the framing that head
// implies for every body piece after it (a length, chunks, the close of the connection, or
// the extension's own).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "webserver/response_head.h"

namespace quorvel::httpd {

class ResponseFraming {
 public:
  enum class Mode {
    kNone,     // no body: a HEAD request or a status without one
    kLength,   // the extension's Content-Length; bytes past it are dropped
    kChunked,  // chunks, ended by the last chunk
    kClose,    // the close of the connection ends the body
    kRaw,      // the extension frames the body itself (its own Transfer-Encoding)
  };

  // For the response to an HTTP/1.0 (`version` 10) or HTTP/1.1 (11) request, a HEAD request
  // when `isHead`, from a client that wants to keep the connection when `clientKeepAlive`.
  ResponseFraming(unsigned version, bool isHead, bool clientKeepAlive)
      : version_(version), isHead_(isHead), clientKeepAlive_(clientKeepAlive) {}

  // Chooses the framing of a response with `status` and the extension's header lines `block`,
  // whose connection stays when `keepAsked` and nothing rules it out, and returns its head
  // with `date` as the Date value. Once per response.
  std::string Head(int status, std::string_view statusLine, const HeaderBlockInfo& block, bool keepAsked,
                   std::string_view date);

  // The bytes to send for the body piece `data`; empty when the framing lets none of it through.
  std::string Frame(std::string_view data);

  // Frames the body piece made of `head`, `fileLength` bytes of a file and `tail`: the bytes
  // before the file go to `prefix`, those after it to `suffix`. Returns the file bytes to send.
  uint64_t FrameFile(std::string_view head, uint64_t fileLength, std::string_view tail, std::string* prefix,
                     std::string* suffix);

  // What ends the body on the wire: the last chunk of a chunked body, else nothing.
  std::string_view End() const;

  // The connection closes after this response, whatever the head said.
  void CloseAfter() { mustClose_ = true; }

  // True when the response rules out keeping the connection: its framing, the client, the
  // extension's header lines or CloseAfter say so, or the body fell short of its length.
  bool mustClose() const { return mustClose_ || (mode_ == Mode::kLength && remaining_ != 0); }

  // The extension's own wish to keep the connection, as the head took it.
  bool keepAsked() const { return keepAsked_; }

  Mode mode() const { return mode_; }

  // Body bytes let through so far, framing excluded.
  uint64_t bodyBytes() const { return bodyBytes_; }

 private:
  Mode ChooseMode(int status, const HeaderBlockInfo& block) const;
  // How many of `length` body bytes the framing lets through; counts them against the length.
  uint64_t Allow(uint64_t length);

  const unsigned version_;
  const bool isHead_;
  const bool clientKeepAlive_;
  Mode mode_ = Mode::kClose;
  bool keepAsked_ = false;
  bool mustClose_ = false;
  uint64_t remaining_ = 0;  // kLength: body bytes still expected
  uint64_t bodyBytes_ = 0;
};

}  // namespace quorvel::httpd

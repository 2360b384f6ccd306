// request_parser.h: the framing of requests: Beast's parser, kept to the request line, the
// header fields this server acts on and the decoded body. Only the connection and its request
// body include it, so that Beast is compiled in those two translation units alone.
#pragma once
// GCC 12 with the sanitizers sees Beast's optional content length as maybe uninitialised
// (a false positive inside the library, depending on what is inlined where).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#pragma GCC diagnostic pop
#include <string>
#include <string_view>

#include "webserver/head_checks.h"
#include "webserver/http_text.h"
#include "webserver/request_head.h"

namespace quorvel::httpd {

namespace http = boost::beast::http;

// What the parser's refusal of a head says about the status that answers it.
inline HeadFault HeadFaultOf(const boost::beast::error_code& ec) {
  if (ec == http::error::header_limit) return HeadFault::kHeaderLimit;
  if (ec == http::error::body_limit) return HeadFault::kBodyLimit;
  if (ec == http::error::bad_version) return HeadFault::kBadVersion;
  return HeadFault::kMalformed;
}

// The parser stores the head in RequestHead and the decoded body in `sink` (NULL: dropped).
class RequestParser : public http::basic_parser<true> {
 public:
  RequestParser(RequestHead* head, size_t maxUrl) : head_(head), maxUrl_(maxUrl) {}
  std::string* sink = nullptr;

  // Hides Beast's put. Beast waits for the CRLF of a head or chunk-framing line, and a line
  // that ends in a bare LF never gets one: the client is done and both sides would wait until
  // the time-out. What Beast leaves unparsed when it needs more is all head or framing, where
  // no LF may stand alone, so one there is a broken request at once.
  size_t put(boost::asio::const_buffer buffer, boost::beast::error_code& ec) {
    const size_t used = basic_parser::put(buffer, ec);
    const std::string_view unparsed(static_cast<const char*>(buffer.data()) + used, buffer.size() - used);
    if (ec == http::error::need_more && HasBareLineFeed(unparsed)) ec = http::error::bad_line_ending;
    return used;
  }

 private:
  void on_request_impl(http::verb, boost::beast::string_view method, boost::beast::string_view target,
                       int version, boost::beast::error_code& ec) override {
    if (target.size() > maxUrl_) {
      head_->urlTooLong = true;
      ec = http::error::bad_target;
      return;
    }
    head_->method.assign(method.data(), method.size());
    head_->target.assign(target.data(), target.size());
    head_->version = static_cast<unsigned>(version);
    head_->hasRequestLine = true;
  }
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(http::field f, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code&) override {
    const std::string_view text(value.data(), value.size());
    const int index = head_->Add(std::string_view(name.data(), name.size()), text);
    switch (f) {
      case http::field::host:
        head_->duplicateHost = head_->hasHost;
        head_->hasHost = true;
        break;
      case http::field::content_type: head_->contentType = index; break;
      case http::field::if_modified_since: head_->ifModifiedSince = index; break;
      case http::field::referer: head_->referer = index; break;
      case http::field::user_agent: head_->userAgent = index; break;
      case http::field::range: head_->range = index; break;
      case http::field::if_range: head_->ifRange = index; break;
      case http::field::expect: head_->expectContinue = EqualsIgnoreCase(text, "100-continue"); break;
      case http::field::transfer_encoding:
        // Only a plain "chunked" is understood; anything else cannot be framed safely.
        if (!EqualsIgnoreCase(text, "chunked")) head_->badTransferCoding = true;
        break;
      default: break;
    }
  }
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}
  size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    if (sink != nullptr) sink->append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override {
    if (sink != nullptr) sink->append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  // True when an LF of `text` does not follow a CR.
  static bool HasBareLineFeed(std::string_view text) {
    for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
      if (lf == 0 || text[lf - 1] != '\r') return true;
    return false;
  }

  RequestHead* head_;
  size_t maxUrl_;
};

}  // namespace quorvel::httpd

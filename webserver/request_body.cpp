// request_body.cpp: decoding the request body into what the session reads, step by step.
#include "webserver/request_body.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstring>

#include "webserver/request_info.h"

namespace quorvel::httpd {

namespace {

// What a session gets with its start; the rest it reads.
constexpr size_t kPreloadLimit = 48 * 1024;

}  // namespace

// Moves body bytes from the input buffer through the parser into pending_, and from there to the
// session. Begin picks the step and the parser's sink, Advance feeds the parser until that step is
// satisfied, and TakePreload or a read takes bytes from the front of pending_. Reset must come
// first for each request, as the other steps use its parser.
void RequestBody::Reset(RequestParser* parser) {
  parser_ = parser;
  pending_.clear();
  continueSent_ = false;
}

void RequestBody::Begin(Step step) {
  step_ = step;
  parser_->sink = step == Step::kDrain ? nullptr : &pending_;
}

bool RequestBody::TakeContinue(const RequestHead& head) {
  if (step_ != Step::kPreload || !head.expectContinue || head.version != 11 || parser_->is_done() ||
      continueSent_)
    return false;
  continueSent_ = true;
  return true;
}

bool RequestBody::Wanted() const {
  switch (step_) {
    // A single put may carry pending_ past the limit; TakePreload cuts it there and leaves the
    // excess for later reads.
    case Step::kPreload: return pending_.size() < kPreloadLimit;
    case Step::kRead: return pending_.empty();
    case Step::kDrain: return true;
  }
  return false;
}

RequestBody::Progress RequestBody::Advance(boost::system::error_code* ec) {
  while (!parser_->is_done() && Wanted()) {
    if (input_->empty()) return Progress::kNeedInput;
    const size_t used = parser_->put(boost::asio::buffer(input_->unparsed()), *ec);
    input_->Consume(used);
    // Not a failure: the parser needs more bytes than are buffered, and what it did not use stays
    // in the input.
    if (*ec == http::error::need_more) return Progress::kNeedInput;
    if (*ec) return Progress::kFailed;
  }
  return Progress::kDone;
}

uint64_t RequestBody::Length() const {
  // A chunked body is handed over as it arrives, so its length is known only when it is all in.
  if (!parser_->chunked()) return parser_->content_length().value_or(0);
  // Counts only bytes not yet handed out, so for a finished chunked body ask before TakePreload
  // removes any.
  return parser_->is_done() ? pending_.size() : kUnknownBodyLength;
}

std::string RequestBody::TakePreload() {
  const size_t size = std::min(kPreloadLimit, pending_.size());
  std::string preload = pending_.substr(0, size);
  pending_.erase(0, size);
  return preload;
}

bool RequestBody::StartRead(char* buffer, size_t size, IoDone done) {
  read_.emplace(PendingRead{buffer, size, std::move(done)});
  // A finished body with nothing pending is answered too, with 0 bytes, which marks its end.
  if (pending_.empty() && !parser_->is_done()) return false;
  FinishRead(0);
  return true;
}

void RequestBody::FinishRead(DWORD error) {
  if (!read_) return;
  PendingRead read = std::move(*read_);
  // Cleared before the callback runs, so that the callback can start the next read without it
  // being wiped afterwards.
  read_.reset();
  const size_t n = error == 0 ? TakeInto(read.buffer, read.size) : 0;
  if (read.done) read.done(error, n);
}

DWORD RequestBody::ReadNow(int fd, std::chrono::steady_clock::time_point deadline, void* buffer, size_t size,
                           uint64_t* bytes) {
  *bytes = 0;
  // A drain may have left the sink null, and then decoded bytes would never reach pending_.
  parser_->sink = &pending_;
  while (pending_.empty() && !parser_->is_done()) {
    DWORD error = 0;
    if (!input_->empty()) {
      boost::system::error_code ec;
      const size_t used = parser_->put(boost::asio::buffer(input_->unparsed()), ec);
      input_->Consume(used);
      // Progress may have been only framing, so the loop condition looks again before waiting on
      // the socket.
      if (!ec) continue;
      if (ec != http::error::need_more) error = ERROR_INVALID_DATA;
    }
    if (error == 0) error = input_->ReceiveNow(fd, deadline);
    if (error != 0) return error;
  }
  *bytes = TakeInto(buffer, size);
  return 0;
}

size_t RequestBody::TakeInto(void* buffer, size_t size) {
  const size_t n = std::min(size, pending_.size());
  std::memcpy(buffer, pending_.data(), n);
  // The remainder moves to the front: with 10 bytes pending and room for 4, 6 stay for the next
  // read.
  pending_.erase(0, n);
  return n;
}

}  // namespace quorvel::httpd

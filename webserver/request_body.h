// request_body.h: RequestBody, the body of the request a connection serves: the bytes the
// parser has decoded and not yet handed out, the preload a session starts with, the session's
// reads (a posted one kept until bytes come, or one that waits on the socket) and the rest
// that nobody reads, dropped before the next request. It owns no socket and starts no read:
// the connection reads into the input buffer and decides what follows each step.
//
// Threads: only the connection's I/O thread. A session on another thread reads through a read
// posted to that thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "webserver/extension_channel.h"
#include "webserver/input_buffer.h"
#include "webserver/request_parser.h"

namespace quorvel::httpd {

class RequestBody {
 public:
  // What the body is read for: the preload, a session's read, or the rest nobody reads.
  enum class Step { kPreload, kRead, kDrain };
  // Where a step stands once the buffered input is used up.
  enum class Progress { kDone, kNeedInput, kFailed };

  // `input` outlives the body.
  explicit RequestBody(InputBuffer* input) : input_(input) {}

  // A new request, whose head and body `parser` decodes.
  void Reset(RequestParser* parser);

  // Starts `step`: the decoded bytes are kept, or dropped for a drain.
  void Begin(Step step);
  Step step() const { return step_; }

  // True, once per request, when the client waits for "100 Continue" before it sends the body
  // the preload wants.
  bool TakeContinue(const RequestHead& head);
  // True when the client waits for a "100 Continue" it was never sent: it never sends the rest.
  bool ContinueWithheld(const RequestHead& head) const { return head.expectContinue && !continueSent_; }
  // The head is in, the body not all of it.
  bool Unfinished() const { return parser_ != nullptr && parser_->is_header_done() && !parser_->is_done(); }

  // Feeds the buffered input to the parser until the step has what it wants; kFailed with
  // the parser's error in `ec` when the body is broken or over its limit.
  Progress Advance(boost::system::error_code* ec);

  // The decoded length, as the session is told it: unknown while a chunked body arrives.
  uint64_t Length() const;
  // The first part of the body, handed to the session as it starts.
  std::string TakePreload();

  // A session's posted read into `buffer`: answered at once, and true, when bytes or the end of
  // the body are at hand; else kept until a kRead step has them (FinishRead).
  bool StartRead(char* buffer, size_t size, IoDone done);
  bool ReadPending() const { return read_.has_value(); }
  // Answers the kept read, if any: with the bytes at hand, or with `error`.
  void FinishRead(DWORD error);

  // A session's read that waits on the socket `fd` itself, up to `deadline`; returns 0 or the
  // error (the connection then closes), with what was read in `buffer` and `bytes`.
  DWORD ReadNow(int fd, std::chrono::steady_clock::time_point deadline, void* buffer, size_t size, uint64_t* bytes);

 private:
  struct PendingRead {
    char* buffer;
    size_t size;
    IoDone done;
  };

  bool Wanted() const;
  size_t TakeInto(void* buffer, size_t size);

  InputBuffer* const input_;
  RequestParser* parser_ = nullptr;
  std::string pending_;  // decoded body bytes not yet handed out
  Step step_ = Step::kPreload;
  std::optional<PendingRead> read_;
  bool continueSent_ = false;
};

}  // namespace quorvel::httpd

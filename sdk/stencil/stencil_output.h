// stencil_output.h: where a rendered stencil goes. StencilOutput is what replacement methods
// write to; GatheredOutput gathers the page and sends it with its length: short text runs and
// method output in one buffer, long text runs by reference from the parsed stencil, so a
// page of short runs is one write and a long run is never copied per request.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shared/http_server_context.h"

namespace quorvel::stencil {

class StencilOutput {
 public:
  // Appends `text` (copied) to the response body.
  virtual void Write(std::string_view text) = 0;

 protected:
  ~StencilOutput() = default;
};

class GatheredOutput final : public StencilOutput {
 public:
  void Write(std::string_view text) override;
  // Appends a run that outlives the output (the parsed stencil's text): one of kDirectRunBytes
  // or more is kept by reference and written on its own, a shorter one is copied.
  void WriteStatic(std::string_view text);

  // Every write of the context is a send of its own, and a short copy costs far less.
  static constexpr size_t kDirectRunBytes = 4096;

  size_t Size() const { return size_; }
  // The body as one string (for tests and callers that need it whole).
  std::string Text() const;
  // Sends `status` (e.g. "200 OK") with Content-Type, Content-Length and `extraHeaders`
  // (each line ending in CRLF), then the body: one write per long run and per stretch of
  // buffered text between them. FALSE when the context refuses a step.
  BOOL Send(IHttpServerContext* context, std::string_view status, std::string_view contentType,
            std::string_view extraHeaders) const;
  // The number of writes Send makes.
  size_t Pieces() const { return pieces_.size(); }

 private:
  struct Piece {
    const char* data;  // a static run, or nullptr for `length` bytes of dynamic_ from `offset`
    size_t offset;
    size_t length;
  };
  std::string_view View(const Piece& piece) const;

  std::vector<Piece> pieces_;
  std::string dynamic_;
  size_t size_ = 0;
};

}  // namespace quorvel::stencil

// stencil_output.h: where a rendered stencil goes. StencilOutput is what replacement methods
// write to; GatheredOutput keeps the stencil's text runs by reference and the methods' text in
// one buffer, and sends the page with its length in as few writes as the pieces allow.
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
  // Appends a run that outlives the output (the parsed stencil's text): kept, not copied.
  void WriteStatic(std::string_view text);

  size_t Size() const { return size_; }
  // The body as one string (for tests and callers that need it whole).
  std::string Text() const;
  // Sends `status` (e.g. "200 OK") with Content-Type, Content-Length and `extraHeaders`
  // (each line ending in CRLF), then the body: one write per static run and per stretch of
  // method output between them. FALSE when the context refuses a step.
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

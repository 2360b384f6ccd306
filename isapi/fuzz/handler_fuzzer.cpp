// handler_fuzzer.cpp: arbitrary bytes as a stencil file, scanned for its handler tag and the
// tag split into library path and handler name, and (up to a first NUL) as the query of a
// ".dll" request, read for its "Handler=" name. Every buffer has exactly the size the
// functions are promised, so that a byte written past it is caught.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "isapi/handler_resolution.h"
#include "shared/packed_status.h"
#include "shared/web_request_handler.h"

namespace quorvel {
namespace {

using HandlerName = char[kHandlerNameSize];

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// The stencil lives in a memory file, reached through its /proc path as a file on disk would be.
class StencilFile {
 public:
  StencilFile() : fd_(memfd_create("stencil.srf", MFD_CLOEXEC)) {
    Check(fd_ >= 0);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~StencilFile() { close(fd_); }
  StencilFile(const StencilFile&) = delete;
  StencilFile& operator=(const StencilFile&) = delete;

  const char* Hold(const uint8_t* data, size_t size) {
    Check(ftruncate(fd_, 0) == 0 && pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size));
    return path_.c_str();
  }

 private:
  int fd_;
  std::string path_;
};

void SplitTag(const char* tag) {
  const auto library = std::make_unique<char[]>(kLibraryPathSize);
  const auto name = std::make_unique<char[]>(kHandlerNameSize);
  DWORD libraryCapacity = kLibraryPathSize, nameCapacity = kHandlerNameSize;
  if (!SplitHandlerTag(tag, library.get(), &libraryCapacity, name.get(), &nameCapacity)) return;
  Check(std::strlen(library.get()) == libraryCapacity && std::strlen(name.get()) == nameCapacity);
}

void ScanStencil(StencilFile& stencil, const uint8_t* data, size_t size) {
  const auto tag = std::make_unique<char[]>(kHandlerTagSize);
  const DWORD status = ReadHandlerTag(stencil.Hold(data, size), tag.get());
  Check(std::memchr(tag.get(), '\0', kHandlerTagSize) != nullptr);
  Check(status == 0 || status == HTTP_FAIL || status == PackStatus(500, SUBERR_BAD_HANDLER_TAG));
  if (status == 0 && tag[0] != '\0') SplitTag(tag.get());
}

// A name read is at most 64 characters; a value too long for one gives `refusal`.
void CheckName(DWORD status, DWORD refusal, const HandlerName& name) {
  Check(status == 0 || status == refusal);
  if (status == 0) Check(strnlen(name, kHandlerNameSize) <= kMaxHandlerName);
}

void ReadQuery(const uint8_t* data, size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const auto names = std::make_unique<HandlerName[]>(2);
  const DWORD status = HandlerNameFromQuery(query.c_str(), names[0]);
  CheckName(status, PackStatus(500, SUBERR_HANDLER_NOT_FOUND), names[0]);
  const DWORD forwarded = ForwardHandlerName(query.c_str(), names[1]);
  CheckName(forwarded, HTTP_FAIL, names[1]);
  // Both read the same value; only a long one is treated differently.
  if (status == 0 && forwarded == 0) Check(std::strcmp(names[0], names[1]) == 0);
  if (query.find("Handler=") == std::string::npos) Check(status == 0 && std::strcmp(names[0], "Default") == 0);
}

}  // namespace
}  // namespace quorvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorvel::StencilFile stencil;
  quorvel::ScanStencil(stencil, data, size);
  quorvel::ReadQuery(data, size);
  return 0;
}

// stencil_parser_fuzzer.cpp: arbitrary bytes as a ".srf" file, parsed and rendered against a
// small method table, with includes served from memory. A parse ends in success with the
// handler tag in the record, or in one of the parser's statuses; a rendering ends within the
// loop limit with a status a stencil can end with.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "sdk/stencil/stencil_handler.h"

namespace quorvel::stencil {
namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

std::string_view g_input;  // the file being fuzzed, for the reader

bool MemoryReader(const std::string& path, StencilFile* file) {
  if (path == "/site/p.srf") {
    file->text = std::string(g_input);
  } else if (path == "/site/part.srf") {
    file->text = "<part>{{Name}}{{if Flip}}a{{else}}b{{endif}}{{include part.srf}}";
  } else if (path == "/site/leaf.srf") {
    file->text = "leaf";
  } else {
    return false;
  }
  return true;
}

class FuzzPage final : public CStencilHandler<FuzzPage> {
 public:
  FuzzPage() : CStencilHandler(kMethods) {}
  DWORD ServeRequest(HostRequest*, IServiceProvider*) override { return HTTP_FAIL; }

 private:
  DWORD Name(StencilOutput* out, std::string_view argument) {
    out->Write("Ada");
    out->Write(argument.substr(0, 8));
    return HTTP_SUCCESS;
  }
  DWORD Flip(StencilOutput*, std::string_view) { return (flips_++ % 3) ? HTTP_SUCCESS : kConditionFalse; }
  unsigned flips_ = 0;
  static constexpr StencilMethod<FuzzPage> kMethods[] = {{"Name", &FuzzPage::Name}, {"Flip", &FuzzPage::Flip}};
};

bool KnownFailure(DWORD status) {
  if (HttpPart(status) != 500) return false;
  switch (SubPart(status)) {
    case SUBERR_SRF_LOAD_FAILED:
    case SUBERR_STENCIL_PARSE_FAIL:
    case SUBERR_BAD_HANDLER_TAG:
    case SUBERR_NO_HANDLER_TAG:
    case SUBERR_LONG_METHOD_NAME:
    case SUBERR_LONG_HANDLER_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace quorvel::stencil

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::stencil;
  if (size > 64 * 1024) return 0;
  g_input = std::string_view(reinterpret_cast<const char*>(data), size);
  StencilParseSettings settings;
  settings.siteRoot = "/site";
  settings.reader = &MemoryReader;
  FuzzPage* page = new FuzzPage;
  StencilParseResult parsed = ParseStencilFile("/site/p.srf", page, settings);
  Check((parsed.status == 0) == (parsed.stencil != nullptr));
  if (parsed.stencil == nullptr) {
    Check(KnownFailure(parsed.status));
  } else {
    const quorvel::StencilRecord& record = parsed.stencil->Record();
    Check(memchr(record.dllPath, 0, sizeof record.dllPath) != nullptr && record.dllPath[0] != '\0');
    Check(memchr(record.handlerName, 0, sizeof record.handlerName) != nullptr && record.handlerName[0] != '\0');
    GatheredOutput output;
    const DWORD status = parsed.stencil->Render(page, {}, &output, 64);
    Check(status == 0 || status == quorvel::PackStatus(500, quorvel::SUBERR_SRF_PROCESS_FAILED) ||
          status == quorvel::PackStatus(500, quorvel::SUBERR_HANDLER_NOT_FOUND));
    Check(output.Text().size() == output.Size());
  }
  page->Release();
  return 0;
}

// stencil_pages.cpp: StencilPages.dll, the stencil handlers of the end-to-end tests: "Counted"
// reads its files through a counter that "Reads" answers, "Sub" serves as a sub-handler.
#include <atomic>
#include <string>

#include "sdk/stencil/stencil_handler.h"

namespace {

using quorvel::HTTP_SUCCESS;
using quorvel::stencil::StencilFile;
using quorvel::stencil::StencilMethod;
using quorvel::stencil::StencilOutput;

// Provides three handlers that GetHandlerByName picks by name. The pages served by CCountedPage
// get their files through CountedRead, which raises this counter, and CReadsHandler reports it as
// plain text, so a test can tell from outside how many reads a request caused. The count covers
// the life of the loaded library and is never reset, so a test has to compare two readings. It is
// atomic because requests may run on several threads.
std::atomic<int> g_fileReads{0};

// Counts before reading, so an attempt that fails is included.
bool CountedRead(const std::string& path, StencilFile* file) {
  ++g_fileReads;
  return quorvel::stencil::ReadStencilFile(path, file);
}

class CCountedPage final : public quorvel::stencil::CStencilHandler<CCountedPage> {
 public:
  CCountedPage() : CStencilHandler(kMethods, Settings()) {}

 private:
  // Static because it is called for the base class constructor, before the object itself exists.
  static quorvel::stencil::StencilHandlerSettings Settings() {
    quorvel::stencil::StencilHandlerSettings settings;
    settings.reader = &CountedRead;
    settings.maxLoopIterations = 50;
    return settings;
  }
  DWORD Name(StencilOutput* out, std::string_view) {
    out->Write("Ada");
    return HTTP_SUCCESS;
  }
  // Succeeds every time and writes nothing, so a loop that asks it does not end by its own
  // condition; maxLoopIterations has to stop it.
  DWORD Always(StencilOutput*, std::string_view) { return HTTP_SUCCESS; }

  static constexpr StencilMethod<CCountedPage> kMethods[] = {{"Name", &CCountedPage::Name},
                                                              {"Always", &CCountedPage::Always}};
};

class CSubPage final : public quorvel::stencil::CStencilHandler<CSubPage> {
 public:
  CSubPage() : CStencilHandler(kMethods) {}

 private:
  // Writes the argument behind a mark: "x" gives "sub:x". This tells it apart from the method of
  // the same name above, which writes "Ada".
  DWORD Name(StencilOutput* out, std::string_view argument) {
    out->Write("sub:");
    out->Write(argument);
    return HTTP_SUCCESS;
  }
  static constexpr StencilMethod<CSubPage> kMethods[] = {{"Name", &CSubPage::Name}};
};

class CReadsHandler final : public quorvel::CWebRequestHandlerBase {
 public:
  DWORD ServeRequest(quorvel::HostRequest* request, IServiceProvider*) override {
    // The counter is read once, so Content-Length and body agree even if another request raises it
    // meanwhile.
    const std::string body = std::to_string(g_fileReads.load());
    const std::string headers = "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!request->serverContext->SendHeaders(headers.c_str(), "200 OK", TRUE)) return quorvel::HTTP_FAIL;
    // Write takes the length by pointer, so it needs a variable of its own.
    DWORD length = static_cast<DWORD>(body.size());
    return request->serverContext->Write(body.data(), &length) ? HTTP_SUCCESS : quorvel::HTTP_FAIL;
  }
};

}  // namespace

extern "C" {

// C linkage and default visibility keep the plain names in the library's symbol table, where a
// loader can look them up.
__attribute__((visibility("default"))) BOOL InitializeHandlers(quorvel::IHttpServerContext*,
                                                               quorvel::IIsapiExtension*) {
  return TRUE;
}

__attribute__((visibility("default"))) BOOL GetHandlerByName(LPCSTR name, quorvel::IIsapiExtension*,
                                                             IUnknown** handler) {
  // The names are tried in turn, and the first that succeeds ends the chain.
  return quorvel::GetHandlerNamed<CCountedPage>("Counted", name, handler) ||
         quorvel::GetHandlerNamed<CSubPage>("Sub", name, handler) ||
         quorvel::GetHandlerNamed<CReadsHandler>("Reads", name, handler);
}

__attribute__((visibility("default"))) void UninitializeHandlers() {}

}  // extern "C"

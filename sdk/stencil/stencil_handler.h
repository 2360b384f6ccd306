// stencil_handler.h: CStencilHandler, the base of a handler that serves ".srf" stencils: it
// finds the request's stencil in the host's stencil cache (or parses the file once and stores
// it), runs it against the handler's table of replacement methods and any sub-handlers, and
// sends the page with its length. A handler class lists its methods in a table:
//
//   class CPage : public CStencilHandler<CPage> {
//    public:
//     CPage() : CStencilHandler(kMethods) {}
//    private:
//     DWORD Title(StencilOutput* out, std::string_view) { out->Write("Hi"); return HTTP_SUCCESS; }
//     static constexpr StencilMethod<CPage> kMethods[] = {{"Title", &CPage::Title}};
//   };
#pragma once
#include <span>
#include <string_view>

#include "sdk/stencil/replacement_methods.h"
#include "sdk/stencil/stencil_parser.h"
#include "shared/web_request_handler_base.h"

namespace quorvel::stencil {

struct StencilHandlerSettings {
  bool useCache = false;            // HF_USE_CACHE: answers may be kept in the page cache
  size_t maxLoopIterations = 10000; // a "while" running longer fails the page (500, sub-code 2)
  size_t maxIncludeDepth = 8;
  StencilFileReader reader = &ReadStencilFile;
};

class CStencilHandlerBase : public CWebRequestHandlerBase, public IReplacementMethods {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return CWebRequestHandlerBase::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CWebRequestHandlerBase::Release(); }

  DWORD GetHandlerFlags(DWORD* flags) override;
  // Renders the stencil named by the request's script file. Failures before anything is sent:
  // the parser's statuses, those of loading a sub-handler, a method's failure status; 404 for a
  // request of a library URL, which names no stencil.
  DWORD ServeRequest(HostRequest* request, IServiceProvider* provider) override;

 protected:
  explicit CStencilHandlerBase(const StencilHandlerSettings& settings) : settings_(settings) {}

  // The page's status line, type and extra header lines (each ending in CRLF); asked after
  // the stencil ran, so methods may decide them.
  virtual std::string_view ResponseStatus() const { return "200 OK"; }
  virtual std::string_view ContentType() const { return "text/html; charset=utf-8"; }
  virtual std::string_view ExtraHeaders() const { return ""; }
  // Whether this answer may be kept in the page cache (with useCache set).
  virtual bool CacheableAnswer() const { return true; }
  // Identifies the handler class's method table, which the parsed stencil's indexes refer to.
  virtual const void* MethodTable() const = 0;

 private:
  DWORD Render(const Stencil& stencil, HostRequest* request, IServiceProvider* provider);

  const StencilHandlerSettings settings_;
};

template <class Handler>
struct StencilMethod {
  std::string_view name;
  DWORD (Handler::*call)(StencilOutput* output, std::string_view argument);
};

template <class Handler>
class CStencilHandler : public CStencilHandlerBase {
 public:
  int FindMethod(std::string_view name) override {
    for (size_t i = 0; i < methods_.size(); ++i) {
      if (methods_[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  DWORD CallMethod(int index, std::string_view argument, StencilOutput* output) override {
    if (index < 0 || static_cast<size_t>(index) >= methods_.size()) return PackStatus(500, SUBERR_UNEXPECTED);
    return (static_cast<Handler*>(this)->*methods_[index].call)(output, argument);
  }

 protected:
  const void* MethodTable() const override { return methods_.data(); }

  explicit CStencilHandler(std::span<const StencilMethod<Handler>> methods,
                           const StencilHandlerSettings& settings = {})
      : CStencilHandlerBase(settings), methods_(methods) {}

 private:
  const std::span<const StencilMethod<Handler>> methods_;  // the class's static table
};

}  // namespace quorvel::stencil

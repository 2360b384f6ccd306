// greeter.cpp: Greeter.dll, the smallest stencil library: /greeting.srf?name=Ada renders the
// stencil with "Hello, Ada!", the name decoded from the query and HTML-escaped.
#include <optional>
#include <string>

#include "sdk/stencil/form_fields.h"
#include "sdk/stencil/stencil_handler.h"
#include "soap/soap_value_text.h"

namespace {

using quorvel::stencil::StencilMethod;
using quorvel::stencil::StencilOutput;

// InitRequest stores the name for this request, and the two stencil methods read it when the
// template calls them through kMethods.
class CGreeterPage final : public quorvel::stencil::CStencilHandler<CGreeterPage> {
 public:
  CGreeterPage() : CStencilHandler(kMethods) {}

  // A null query is read as an empty one, so name_ is assigned on either path before the stencil
  // methods use it.
  DWORD InitRequest(quorvel::HostRequest* request, IServiceProvider*) override {
    const char* query = request->serverContext->GetQuery();
    name_ = quorvel::stencil::FormField(query ? query : "", "name");
    return 0;
  }

 private:
  // A missing name and an empty one, as in "?name=", both give kConditionFalse.
  DWORD HasName(StencilOutput*, std::string_view) {
    return name_ && !name_->empty() ? quorvel::HTTP_SUCCESS : quorvel::stencil::kConditionFalse;
  }
  // Escaping keeps markup in the query from becoming part of the page: "<b>" goes out as
  // "&lt;b&gt;". A missing name writes an empty string.
  DWORD Name(StencilOutput* out, std::string_view) {
    out->Write(quorvel::EscapeXml(name_.value_or("")));
    return quorvel::HTTP_SUCCESS;
  }

  std::optional<std::string> name_;
  // Being static, the table already exists when the constructor hands it to the base, before name_
  // is constructed.
  static constexpr StencilMethod<CGreeterPage> kMethods[] = {{"HasName", &CGreeterPage::HasName},
                                                              {"Name", &CGreeterPage::Name}};
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL InitializeHandlers(quorvel::IHttpServerContext*,
                                                               quorvel::IIsapiExtension*) {
  return TRUE;
}

__attribute__((visibility("default"))) BOOL GetHandlerByName(LPCSTR name, quorvel::IIsapiExtension*,
                                                             IUnknown** handler) {
  return quorvel::GetHandlerNamed<CGreeterPage>("Default", name, handler);
}

__attribute__((visibility("default"))) void UninitializeHandlers() {}

}  // extern "C"

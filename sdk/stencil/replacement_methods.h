// replacement_methods.h: IReplacementMethods, the named methods a stencil handler answers in
// replacement tags ({{name}}, {{name(text)}}) and conditions ({{if name}}, {{while name}}).
// A sub-handler ({{subhandler id Lib.dll/Name}}) is asked for it through QueryInterface.
#pragma once
#include <string_view>

#include "platform/com/unknown.h"
#include "sdk/stencil/stencil_output.h"
#include "shared/packed_status.h"
#include "shared/web_request_handler.h"

namespace quorvel::stencil {

// Method results: HTTP_SUCCESS writes on (a condition is true), kConditionFalse ends an
// "if" branch or a "while" loop (as text it writes on), any status >= 400 fails the page.
constexpr DWORD kConditionFalse = 1;

// Names hold at most as many characters as the host's handler names, letters, digits and "_",
// not starting with a digit.
constexpr size_t kMaxMethodName = kMaxHandlerName;

// Called on the request's pool thread, one call at a time per handler object.
class IReplacementMethods : public IUnknown {
 public:
  // The method's index, or -1 when the handler has none of that name.
  virtual int FindMethod(std::string_view name) = 0;
  // Runs method `index` (from FindMethod) with the tag's argument ("" without one).
  virtual DWORD CallMethod(int index, std::string_view argument, StencilOutput* output) = 0;

 protected:
  ~IReplacementMethods() = default;
};

}  // namespace quorvel::stencil

QUORVEL_INTERFACE_ID(quorvel::stencil::IReplacementMethods, "{5C1F3B0E-8E2A-4C57-9B6D-2F0A7D4E91C3}");

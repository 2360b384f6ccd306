// soap_envelope.h: the SOAP 1.1 documents a service answers with: the rpc/encoded response
// of an operation and the fault.
#pragma once
#include <string>
#include <string_view>

namespace quorvel::soap_service {

// "<operation>Response" in `ns`, holding one element `resultName` whose content is `resultText`
// (already written as element content); `xsdType` is its xsi:type, none when empty.
std::string ResponseEnvelope(std::string_view ns, std::string_view operation, std::string_view resultName,
                             std::string_view xsdType, std::string_view resultText);

// A Fault with faultcode "soap:<code>" and `text` (escaped) as faultstring; `withDetail` adds
// the detail element SOAP 1.1 requires when the body's content could not be processed.
std::string FaultEnvelope(std::string_view code, std::string_view text, bool withDetail = false);

}  // namespace quorvel::soap_service

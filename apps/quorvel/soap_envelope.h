// soap_envelope.h: the SOAP 1.1 documents the service answers with: the rpc/encoded response
// of an operation and the fault.
#pragma once
#include <string>
#include <string_view>

namespace quorvel::service {

// "<operation>Response" in the service namespace, holding one xsd:double "return".
std::string ResponseEnvelope(std::string_view operation, double result);

// A Fault with faultcode "soap:<code>" and `text` (escaped) as faultstring.
std::string FaultEnvelope(std::string_view code, std::string_view text);

// `text` with the five XML special characters written as references.
std::string EscapeXml(std::string_view text);

}  // namespace quorvel::service

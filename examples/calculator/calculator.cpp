// calculator.cpp: Calculator.dll, a SOAP 1.1 service of four operations built on the SDK's
// SOAP kit. The table is the whole service: the kit reads each call on the request's pool
// thread, dispatches it to the operation's function, answers with the rpc/encoded response
// or a fault, and serves the WSDL at ?Handler=Default&wsdl.
#include <cstdint>
#include <limits>

#include "sdk/soap_service/soap_service_handler.h"
#include "shared/isapi_extension.h"

namespace {

using quorvel::soap_service::SoapArguments;
using quorvel::soap_service::SoapFaultError;
using quorvel::soap_service::SoapService;
using quorvel::soap_service::SoapType;
using quorvel::soap_service::SoapValue;

SoapValue Add(const SoapArguments& args) {
  const int64_t sum = int64_t{args.Int(0)} + args.Int(1);
  if (sum < std::numeric_limits<int32_t>::min() || sum > std::numeric_limits<int32_t>::max())
    throw SoapFaultError("Client", "The sum is outside the range of an int.");
  return static_cast<int32_t>(sum);
}

SoapValue Divide(const SoapArguments& args) {
  if (args.Int(1) == 0) throw SoapFaultError("Client", "Division by zero.");
  if (args.Int(0) == std::numeric_limits<int32_t>::min() && args.Int(1) == -1)
    throw SoapFaultError("Client", "The quotient is outside the range of an int.");
  return args.Int(0) / args.Int(1);
}

SoapValue Concat(const SoapArguments& args) { return args.String(0) + args.String(1); }

SoapValue IsEven(const SoapArguments& args) { return args.Int(0) % 2 == 0; }

const SoapService& Calculator() {
  static const SoapService kService{
      .name = "Calculator",
      .targetNamespace = "urn:QuorvelCalculator",
      .operations = {
          {"Add", {{"a", SoapType::Int}, {"b", SoapType::Int}}, {"sum", SoapType::Int}, &Add},
          {"Divide", {{"dividend", SoapType::Int}, {"divisor", SoapType::Int}}, {"quotient", SoapType::Int}, &Divide},
          {"Concat", {{"first", SoapType::String}, {"second", SoapType::String}}, {"text", SoapType::String}, &Concat},
          {"IsEven", {{"n", SoapType::Int}}, {"even", SoapType::Boolean}, &IsEven},
      }};
  return kService;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL InitializeHandlers(quorvel::IHttpServerContext*,
                                                                 quorvel::IIsapiExtension*) {
  return TRUE;
}

__attribute__((visibility("default"))) BOOL GetHandlerByName(LPCSTR name, quorvel::IIsapiExtension*,
                                                               IUnknown** handler) {
  return quorvel::soap_service::GetServiceHandler(Calculator(), {}, name, handler);
}

__attribute__((visibility("default"))) void UninitializeHandlers() {}

}  // extern "C"

// soap_dispatch.h: one read call answered from the service's table: the operation found by
// its element, the arguments read by their types, the function run, and its result written as
// the rpc/encoded response, or the fault that says what was wrong.
#pragma once
#include <string>

#include "sdk/soap_service/soap_call_reader.h"
#include "sdk/soap_service/soap_operation.h"

namespace quorvel::soap_service {

struct SoapAnswer {
  bool fault = false;
  std::string document;                   // the response or fault envelope
  const SoapOperation* operation = nullptr;  // the one that answered; null for a fault
};

SoapAnswer Dispatch(const SoapService& service, const SoapCall& call);

}  // namespace quorvel::soap_service

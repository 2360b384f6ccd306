// soap_call_fuzzer.cpp: arbitrary bytes as the body of a SOAP call to the conversion service,
// through the real SAX reader into CSoapCallReader, and each parameter's text through the
// double reader the service uses. The fault the service would send back, refusal or unknown
// operation, must itself be a well-formed envelope that reads back with the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "sdk/soap_service/soap_call_reader.h"
#include "sdk/soap_service/soap_envelope.h"
#include "soap/soap_value_text.h"

namespace quorvel::soap_service {
namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// The fault the service would answer with, with or without its detail, reads back as a call
// of "Fault" whose faultstring is `text` again.
void CheckFault(ISAXXMLReader* reader, const std::string& code, const std::string& text) {
  for (const bool withDetail : {false, true}) {
    SoapCall fault;
    SoapRefusal refusal;
    CSoapCallReader faultReader;
    Check(faultReader.Read(reader, FaultEnvelope(code, text, withDetail), &fault, &refusal));
    Check(fault.operation == u"Fault" && fault.parameters.size() == (withDetail ? 3u : 2u));
    Check(fault.parameters[1].name == u"faultstring");
    Check(fault.parameters[1].text == std::u16string(text.begin(), text.end()));
  }
}

void ReadCall(ISAXXMLReader* reader, const std::string& bytes) {
  SoapCall call;
  SoapRefusal refusal;
  CSoapCallReader callReader;
  if (!callReader.Read(reader, bytes, &call, &refusal)) {
    Check(refusal.code == "Client" || refusal.code == "MustUnderstand" || refusal.code == "VersionMismatch" ||
          refusal.code == "Server");
    CheckFault(reader, refusal.code, refusal.text);
    return;
  }
  Check(!call.operation.empty());
  CheckFault(reader, "Client",
             "Unknown operation " + Printable(call.operation) + " in namespace " + Printable(call.operationNamespace) + ".");
  for (const SoapCallParameter& parameter : call.parameters) {
    double value = 0;
    ParseSoapDouble(parameter.text, &value);
  }
}

}  // namespace
}  // namespace quorvel::soap_service

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ISAXXMLReader* const reader = [] {
    ISAXXMLReader* created = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER,
                                quorvel::com::IidOf<ISAXXMLReader>(), reinterpret_cast<void**>(&created))))
      __builtin_trap();
    return created;
  }();
  quorvel::soap_service::ReadCall(reader, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

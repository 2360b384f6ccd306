// fault_record.h: CFaultRecord, the last SOAP fault a call received, and its fault codes.
#pragma once
#include <cstdint>
#include <string>

namespace quorvel {

enum SoapFaultCode : int32_t {
  FaultCodeUnknown = 0,
  FaultCodeVersionMismatch = 100,
  FaultCodeMustUnderstand = 200,
  FaultCodeClient = 300,
  FaultCodeServer = 400,
};

struct CFaultRecord {
  SoapFaultCode FaultCode = FaultCodeUnknown;
  std::u16string FaultCodeText;  // local part of faultcode, after the prefix and ":"
  std::u16string FaultString;
  std::u16string FaultActor;
  std::u16string FaultDetail;  // child markup included

  void Clear() {
    FaultCode = FaultCodeUnknown;
    FaultCodeText.clear();
    FaultString.clear();
    FaultActor.clear();
    FaultDetail.clear();
  }
};

}  // namespace quorvel

// soap_envelope.cpp
#include "sdk/soap_service/soap_envelope.h"

#include "soap/soap_value_text.h"

namespace quorvel::soap_service {
namespace {

constexpr std::string_view kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr std::string_view kEnvelopeEnd = "</soap:Body></soap:Envelope>";

}  // namespace

std::string ResponseEnvelope(std::string_view ns, std::string_view operation, std::string_view resultName,
                             std::string_view xsdType, std::string_view resultText) {
  const std::string op(operation), result(resultName);
  std::string out(kEnvelopeStart);
  out += "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
  out += "<snp:" + op + "Response xmlns:snp=\"" + EscapeXml(ns) + "\">";
  out += "<" + result;
  if (!xsdType.empty()) out += " xsi:type=\"xsd:" + std::string(xsdType) + "\"";
  out += ">";
  out += resultText;
  out += "</" + result + "></snp:" + op + "Response>";
  out += kEnvelopeEnd;
  return out;
}

std::string FaultEnvelope(std::string_view code, std::string_view text, bool withDetail) {
  std::string out;
  out += kEnvelopeStart;
  out += "<soap:Body><soap:Fault><faultcode>soap:";
  out += code;
  out += "</faultcode><faultstring>";
  out += EscapeXml(text);
  out += "</faultstring>";
  if (withDetail) out += "<detail/>";
  out += "</soap:Fault>";
  out += kEnvelopeEnd;
  return out;
}

}  // namespace quorvel::soap_service

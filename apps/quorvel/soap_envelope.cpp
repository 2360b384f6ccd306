// soap_envelope.cpp
#include "apps/quorvel/soap_envelope.h"

#include "apps/quorvel/temperature_operations.h"
#include "soap/soap_value_text.h"

namespace quorvel::service {
namespace {

// Stops before the Body element because the two documents open it differently: the response adds
// an encodingStyle, the fault does not. The soap prefix declared here is also used in the
// faultcode value.
constexpr std::string_view kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr std::string_view kEnvelopeEnd = "</soap:Body></soap:Envelope>";

}  // namespace

// The operation is written unescaped into both the start and the end tag, so it must already be a
// valid XML name.
std::string ResponseEnvelope(std::string_view operation, double result) {
  std::string out;
  out.reserve(512);
  out += kEnvelopeStart;
  out += "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
  out += "<snp:";
  out += operation;
  out += "Response xmlns:snp=\"";
  out += kServiceNamespace;
  out += "\"><return xsi:type=\"xsd:double\">";
  out += FormatSoapDouble(result);
  out += "</return></snp:";
  out += operation;
  out += "Response>";
  out += kEnvelopeEnd;
  return out;
}

// The code is written as given after "soap:", so "Client" becomes soap:Client. Only the text is
// escaped.
std::string FaultEnvelope(std::string_view code, std::string_view text) {
  std::string out;
  out += kEnvelopeStart;
  out += "<soap:Body><soap:Fault><faultcode>soap:";
  out += code;
  out += "</faultcode><faultstring>";
  out += EscapeXml(text);
  out += "</faultstring></soap:Fault>";
  out += kEnvelopeEnd;
  return out;
}

// One pass over the input, so the ampersands it adds are not escaped again, while text that is
// already escaped is: "&lt;" becomes "&amp;lt;".
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quorvel::service

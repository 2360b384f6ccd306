// soap_envelope.cpp
#include "sdk/soap_service/soap_envelope.h"

#include "soap/soap_value_text.h"

namespace quorvel::soap_service {
namespace {

// Builds both kinds of document by appending to the same start and end pieces. The start declares
// the prefixes that the later parts rely on, xsi and xsd among them, and the end closes a Body
// that each function has to open itself. Only the namespace and the fault text are escaped here;
// names, codes and result text must arrive ready to write.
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
  // The response opens its own Body because encodingStyle belongs on it, while a fault's Body goes
  // without.
  constexpr std::string_view kBodyStart = "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
  constexpr size_t kMarkup = 96;  // the response element's and the result's own markup, with room
  std::string out;
  // The names count twice for their opening and closing tags. Escaping can make ns longer than
  // counted, which costs at most a reallocation.
  out.reserve(kEnvelopeStart.size() + kBodyStart.size() + kEnvelopeEnd.size() + kMarkup + 2 * operation.size() +
              ns.size() + 2 * resultName.size() + xsdType.size() + resultText.size());
  out += kEnvelopeStart;
  out += kBodyStart;
  out += "<snp:";
  out += operation;
  out += "Response xmlns:snp=\"";
  AppendEscapedXml(ns, &out);
  out += "\"><";
  out += resultName;
  if (!xsdType.empty()) {
    out += " xsi:type=\"xsd:";
    out += xsdType;
    out += "\"";
  }
  out += ">";
  // Escaping again here would turn &lt; into &amp;lt;.
  out += resultText;
  out += "</";
  out += resultName;
  out += "></snp:";
  out += operation;
  out += "Response>";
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

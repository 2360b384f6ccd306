// wsdl_document.cpp
#include "sdk/soap_service/wsdl_document.h"

#include "soap/soap_value_text.h"

namespace quorvel::soap_service {
namespace {

// Builds a service's WSDL by string concatenation, escaping names and namespaces as they are
// inserted because the finished text is never escaped as a whole. ServiceWsdl writes the root
// element, then messages, portType, binding and service, with one helper per section that lists
// operations, each looping over the same table. The sections refer to each other by name through
// the s0 prefix, so message names come from InputMessage and OutputMessage both where they are
// defined and where they are used. ServiceAddress stands apart and composes a plain URL, still
// unescaped.
std::string Part(const SoapParameter& parameter) {
  return "<part name=\"" + EscapeXml(parameter.name) + "\" type=\"s:" + std::string(XsdName(parameter.type)) + "\"/>";
}

// Generators map the messages to the wrapper elements of an rpc call, which are named
// "<op>" and "<op>Response"; other message names make some of them read the answer wrongly.
std::string InputMessage(const SoapOperation& op) { return EscapeXml(op.name) + "Request"; }
std::string OutputMessage(const SoapOperation& op) { return EscapeXml(op.name) + "Response"; }

std::string Messages(const SoapService& service) {
  std::string out;
  for (const SoapOperation& op : service.operations) {
    out += "<message name=\"" + InputMessage(op) + "\">";
    for (const SoapParameter& parameter : op.parameters) out += Part(parameter);
    out += "</message>";
    // The answer is one part, op.result, whereas the request has a part per parameter and is an
    // empty element when there are none.
    out += "<message name=\"" + OutputMessage(op) + "\">" + Part(op.result) + "</message>";
  }
  return out;
}

std::string PortTypeOperations(const SoapService& service) {
  std::string out;
  for (const SoapOperation& op : service.operations) {
    out += "<operation name=\"" + EscapeXml(op.name) + "\"><input message=\"s0:" + InputMessage(op) +
           "\"/><output message=\"s0:" + OutputMessage(op) + "\"/></operation>";
  }
  return out;
}

std::string BindingOperations(const SoapService& service) {
  // Input and output of all operations share this element, so it is built once before the loop.
  const std::string body = "<soap:body use=\"encoded\" namespace=\"" + EscapeXml(service.targetNamespace) +
                           "\" encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"/>";
  std::string out;
  for (const SoapOperation& op : service.operations) {
    out += "<operation name=\"" + EscapeXml(op.name) + "\"><soap:operation soapAction=\"" +
           EscapeXml(op.SoapAction()) + "\" style=\"rpc\"/><input>" + body + "</input><output>" + body +
           "</output></operation>";
  }
  return out;
}

}  // namespace

std::string ServiceAddress(std::string_view server_name, std::string_view port, bool https,
                           std::string_view path_and_query) {
  std::string address = https ? "https://" : "http://";
  // The port comes separately, so a colon marks an IPv6 address, whose own colons would otherwise
  // run into the port's: "::1" with "8080" gives "[::1]:8080". Pass the address without brackets,
  // as a second pair would be added.
  if (server_name.find(':') != std::string_view::npos) {
    address += "[" + std::string(server_name) + "]";
  } else {
    address += server_name;
  }
  // The default depends on the scheme, so 443 is dropped for https but written for http. The
  // comparison is textual.
  if (port != (https ? "443" : "80")) address += ":" + std::string(port);
  address += path_and_query;
  return address;
}

std::string ServiceWsdl(const SoapService& service, std::string_view address) {
  const std::string ns = EscapeXml(service.targetNamespace);
  const std::string name = EscapeXml(service.name);
  // The portType, the binding and the service's port all carry this name; it is built from the
  // escaped name and must not be escaped again.
  const std::string port = name + "Soap";
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\""
      " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\""
      " xmlns:s=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:s0=\"" + ns + "\" targetNamespace=\"" + ns + "\" name=\"" + name + "\">";
  out += Messages(service);
  out += "<portType name=\"" + port + "\">" + PortTypeOperations(service) + "</portType>";
  out += "<binding name=\"" + port + "\" type=\"s0:" + port + "\">"
         "<soap:binding transport=\"http://schemas.xmlsoap.org/soap/http\" style=\"rpc\"/>" +
         BindingOperations(service) + "</binding>";
  out += "<service name=\"" + name + "\"><port name=\"" + port + "\" binding=\"s0:" + port + "\">"
         "<soap:address location=\"" + EscapeXml(address) + "\"/></port></service>";
  out += "</definitions>";
  return out;
}

}  // namespace quorvel::soap_service

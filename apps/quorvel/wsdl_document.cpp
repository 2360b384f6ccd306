// wsdl_document.cpp
#include "apps/quorvel/wsdl_document.h"

#include "apps/quorvel/soap_envelope.h"
#include "apps/quorvel/temperature_operations.h"

namespace quorvel::service {
namespace {

std::string Messages() {
  std::string out;
  for (const auto& op : TemperatureOperations()) {
    out += "<message name=\"" + std::string(op.name) + "In\"><part name=\"" + std::string(op.parameter) +
           "\" type=\"s:double\"/></message>";
    out += "<message name=\"" + std::string(op.name) + "Out\"><part name=\"return\" type=\"s:double\"/></message>";
  }
  return out;
}

std::string PortTypeOperations() {
  std::string out;
  for (const auto& op : TemperatureOperations()) {
    const std::string name(op.name);
    out += "<operation name=\"" + name + "\"><input message=\"s0:" + name + "In\"/><output message=\"s0:" +
           name + "Out\"/></operation>";
  }
  return out;
}

std::string BindingOperations() {
  const std::string body =
      "<soap:body use=\"encoded\" namespace=\"urn:QuorvelService\" "
      "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"/>";
  std::string out;
  for (const auto& op : TemperatureOperations()) {
    const std::string name(op.name);
    out += "<operation name=\"" + name + "\"><soap:operation soapAction=\"#" + name +
           "\" style=\"rpc\"/><input>" + body + "</input><output>" + body + "</output></operation>";
  }
  return out;
}

}  // namespace

std::string ServiceAddress(std::string_view server_name, std::string_view port, bool https,
                           std::string_view path_and_query) {
  std::string address = https ? "https://" : "http://";
  if (server_name.find(':') != std::string_view::npos) {
    address += "[" + std::string(server_name) + "]";
  } else {
    address += server_name;
  }
  if (port != (https ? "443" : "80")) address += ":" + std::string(port);
  address += path_and_query;
  return address;
}

std::string ServiceWsdl(std::string_view address) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\""
      " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\""
      " xmlns:s=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:s0=\"urn:QuorvelService\""
      " targetNamespace=\"urn:QuorvelService\" name=\"QuorvelService\">";
  out += Messages();
  out += "<portType name=\"QuorvelServiceSoap\">" + PortTypeOperations() + "</portType>";
  out += "<binding name=\"QuorvelServiceSoap\" type=\"s0:QuorvelServiceSoap\">"
         "<soap:binding transport=\"http://schemas.xmlsoap.org/soap/http\" style=\"rpc\"/>" +
         BindingOperations() + "</binding>";
  out += "<service name=\"QuorvelService\"><port name=\"QuorvelServiceSoap\" binding=\"s0:QuorvelServiceSoap\">"
         "<soap:address location=\"" + EscapeXml(address) + "\"/></port></service>";
  out += "</definitions>";
  return out;
}

}  // namespace quorvel::service

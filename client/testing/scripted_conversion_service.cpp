// scripted_conversion_service.cpp: canned HTTP and SOAP answers of the conversion service for tests.
#include "client/testing/scripted_conversion_service.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvel::test {

// Builds SOAP answers as plain strings and wraps them in scripts that a test server runs once per
// connection. ConvertingService computes real conversions from the request, while Answer replays
// fixed responses. The body length is counted here in bytes, so the client can find the end of a
// response on a connection that stays open.
std::string HttpResponse(int status, const std::string& reason, const std::string& body,
                         const std::string& contentType) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The content is inserted without escaping, so it must already be well-formed XML.
std::string ResponseEnvelope(const std::string& operation, const std::string& content) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<snp:" + operation + "Response xmlns:snp=\"urn:QuorvelService\">" + content + "</snp:" + operation +
         "Response></soap:Body></soap:Envelope>";
}

std::string FaultEnvelope(const std::string& faultcode, const std::string& faultstring) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
         "<faultcode>" + faultcode + "</faultcode><faultstring>" + faultstring +
         "</faultstring><detail></detail></soap:Fault></soap:Body></soap:Envelope>";
}

// Matches the bare tag without prefix or attributes; strtod then stops at the closing tag.
double RequestValue(const std::string& request, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = request.find(open);
  if (start == std::string::npos) return std::nan("");
  return std::strtod(request.c_str() + start + open.size(), nullptr);
}

CScriptedServer::Script ConvertingService() {
  return [](CPeer& peer) {
    // Every request of the connection until the client closes it.
    for (std::string request = peer.ReadRequest(); !request.empty(); request = peer.ReadRequest()) {
      const bool toCelsius = request.find("<dFahrenheit>") != std::string::npos;
      const double value = RequestValue(request, toCelsius ? "dFahrenheit" : "dCelsius");
      // 212 gives (212 - 32) * 5 / 9 = 100, and 100 gives 212 back. The value is a double, so 5 /
      // 9 is never divided as integers.
      const double converted = toCelsius ? (value - 32) * 5 / 9 : value * 9 / 5 + 32;
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", converted);
      const std::string operation = toCelsius ? "ConTempFah2Cel" : "ConTempCel2Fah";
      peer.Write(HttpResponse(200, "OK", ResponseEnvelope(operation, std::string("<return>") + text + "</return>")));
    }
  };
}

CScriptedServer::Script Answer(std::vector<std::string> responses) {
  return [responses = std::move(responses)](CPeer& peer) {
    for (const std::string& response : responses) {
      // Reading first keeps responses paired with requests.
      if (peer.ReadRequest().empty()) return;
      peer.Write(response);
    }
    // Returning would close the connection, so the script waits for the client to do it.
    peer.WaitForClientClose();
  };
}

}  // namespace quorvel::test

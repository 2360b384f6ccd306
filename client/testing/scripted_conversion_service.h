// scripted_conversion_service.h: test scripts that play the conversion service on the
// loopback scripted server: SOAP responses, faults and HTTP answers by the byte.
#pragma once
#include <string>
#include <vector>

#include "client/testing/scripted_server.h"

namespace quorvel::test {

// A complete HTTP/1.1 response with a Content-Length; `reason` follows the status code.
std::string HttpResponse(int status, const std::string& reason, const std::string& body,
                         const std::string& contentType = "text/xml; charset=utf-8");

// A SOAP response envelope whose operation element holds `content` (for example
// "<return>100</return>").
std::string ResponseEnvelope(const std::string& operation, const std::string& content);
// A SOAP 1.1 fault envelope with the given faultcode and faultstring.
std::string FaultEnvelope(const std::string& faultcode, const std::string& faultstring);

// The double in <name>...</name> of a request, or NaN.
double RequestValue(const std::string& request, const std::string& name);

// The service as it should be: for each request of the connection, converts the value it carries (17
// significant digits on the wire) and answers with 200 and the response envelope.
CScriptedServer::Script ConvertingService();
// Answers the connection's requests, one by one, with `responses` as given.
CScriptedServer::Script Answer(std::vector<std::string> responses);

}  // namespace quorvel::test

// calculator_client.cpp: a client of the example Calculator.dll, compiled by its test from
// the code gSOAP generates out of the WSDL the running service serves.
// Usage: calculator_client URL (add A B | divide A B | concat S T | iseven N)...
// Prints one line per call: its result, or "fault CODE TEXT". Exit 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "CalculatorSoap.nsmap"
#include "soapCalculatorSoapProxy.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr, "Usage: %s URL (add A B | divide A B | concat S T | iseven N)...\n", program);
  return 2;
}

int Int(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(argv[0]);
  CalculatorSoapProxy proxy(argv[1], SOAP_C_UTFSTRING);
  proxy.soap->send_timeout = proxy.soap->recv_timeout = proxy.soap->connect_timeout = 10;
  for (int i = 2; i < argc;) {
    const std::string call = argv[i];
    const int operands = call == "iseven" ? 1 : 2;
    if (i + operands >= argc) return Usage(argv[0]);
    const char* x = argv[i + 1];
    const char* y = operands == 2 ? argv[i + 2] : "";
    i += operands + 1;
    int number = 0;
    bool even = false;
    std::string text;
    int rc = SOAP_OK;
    if (call == "add") {
      rc = proxy.Add(Int(x), Int(y), number);
    } else if (call == "divide") {
      rc = proxy.Divide(Int(x), Int(y), number);
    } else if (call == "concat") {
      rc = proxy.Concat(x, y, text);
    } else if (call == "iseven") {
      rc = proxy.IsEven(Int(x), even);
    } else {
      return Usage(argv[0]);
    }
    if (rc == SOAP_FAULT) {
      std::cout << "fault " << *soap_faultcode(proxy.soap) << " " << soap_fault_string(proxy.soap) << "\n";
    } else if (rc != SOAP_OK) {
      proxy.soap_stream_fault(std::cerr);
      return 1;
    } else if (call == "concat") {
      std::cout << text << "\n";
    } else if (call == "iseven") {
      std::cout << (even ? "true" : "false") << "\n";
    } else {
      std::cout << number << "\n";
    }
    proxy.destroy();
  }
  return 0;
}

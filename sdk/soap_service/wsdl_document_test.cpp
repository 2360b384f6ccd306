// wsdl_document_test.cpp: the address the WSDL gives clients, for each public scheme and port,
// and the messages and binding it writes for a table.
#include "sdk/soap_service/wsdl_document.h"

#include <gtest/gtest.h>

namespace quorvel::soap_service {
namespace {

// Checks the two public functions on plain strings, without a server or an XML parser. The address
// test walks a table of schemes, names and ports and compares whole URLs. The WSDL tests share the
// Calculator table and search the generated document for fragments, so they pin names, types,
// escaping and the order inside a fragment but not the text between fragments.
TEST(ServiceAddress, SchemeAndPortAsTheServerNamesThem) {
  struct Case {
    const char* name;
    const char* port;
    bool https;
    const char* address;
  } cases[] = {
      {"soap.test", "80", false, "http://soap.test/bin/Quorvel.dll?Handler=Default"},
      {"soap.test", "8080", false, "http://soap.test:8080/bin/Quorvel.dll?Handler=Default"},
      {"soap.test", "443", true, "https://soap.test/bin/Quorvel.dll?Handler=Default"},
      {"soap.test", "8443", true, "https://soap.test:8443/bin/Quorvel.dll?Handler=Default"},
      {"soap.test", "443", false, "http://soap.test:443/bin/Quorvel.dll?Handler=Default"},
      {"soap.test", "80", true, "https://soap.test:80/bin/Quorvel.dll?Handler=Default"},
      {"::1", "8080", false, "http://[::1]:8080/bin/Quorvel.dll?Handler=Default"},
      {"::1", "443", true, "https://[::1]/bin/Quorvel.dll?Handler=Default"},
  };
  for (const Case& c : cases) {
    // The path stays the same in each case, so a difference comes from the name, port or scheme;
    // those three are printed to identify the failing row.
    EXPECT_EQ(ServiceAddress(c.name, c.port, c.https, "/bin/Quorvel.dll?Handler=Default"), c.address)
        << c.name << " " << c.port << " " << c.https;
  }
}

// A static local, so the returned reference stays valid after the call. The entries differ on
// purpose: Add and Half leave the last field empty while Join sets it to an action, and the "&" in
// the namespace shows whether escaping took place.
const SoapService& Calculator() {
  static const SoapService kService{
      .name = "Calc",
      .targetNamespace = "urn:Calc&Co",
      .operations = {{"Add", {{"a", SoapType::Int}, {"b", SoapType::Int}}, {"sum", SoapType::Int}, nullptr, ""},
       {"Join", {{"s", SoapType::String}, {"upper", SoapType::Boolean}}, {"return", SoapType::String}, nullptr,
        "urn:Calc#Join"},
       {"Half", {{"x", SoapType::Double}}, {"ok", SoapType::Boolean}, nullptr, ""}}};
  return kService;
}

TEST(ServiceWsdl, DescribesEveryOperationWithItsTypesAndAction) {
  const std::string wsdl = ServiceWsdl(Calculator(), "http://soap.test/calc");
  // Both Add messages stand in one fragment, which also checks that the response directly follows
  // its request. The empty action of Add is expected as "#Add", while Join's own text appears
  // unchanged. The last fragment ends with the closing root tag.
  const char* expected[] = {
      "xmlns:s0=\"urn:Calc&amp;Co\" targetNamespace=\"urn:Calc&amp;Co\" name=\"Calc\">",
      "<message name=\"AddRequest\"><part name=\"a\" type=\"s:int\"/><part name=\"b\" type=\"s:int\"/></message>"
      "<message name=\"AddResponse\"><part name=\"sum\" type=\"s:int\"/></message>",
      "<message name=\"JoinRequest\"><part name=\"s\" type=\"s:string\"/><part name=\"upper\" type=\"s:boolean\"/>"
      "</message><message name=\"JoinResponse\"><part name=\"return\" type=\"s:string\"/></message>",
      "<message name=\"HalfRequest\"><part name=\"x\" type=\"s:double\"/></message>",
      "<portType name=\"CalcSoap\"><operation name=\"Add\"><input message=\"s0:AddRequest\"/><output "
      "message=\"s0:AddResponse\"/></operation>",
      "<soap:operation soapAction=\"#Add\" style=\"rpc\"/>",
      "<soap:operation soapAction=\"urn:Calc#Join\" style=\"rpc\"/>",
      "<soap:body use=\"encoded\" namespace=\"urn:Calc&amp;Co\"",
      "<service name=\"Calc\"><port name=\"CalcSoap\" binding=\"s0:CalcSoap\"><soap:address "
      "location=\"http://soap.test/calc\"/></port></service></definitions>",
  };
  // A missing fragment makes find return npos; the loop goes on after a failure, so one run
  // reports all missing fragments, each with the full document.
  for (const char* part : expected) EXPECT_NE(wsdl.find(part), std::string::npos) << part << "\n" << wsdl;
}

TEST(ServiceWsdl, WritesTheAddressEscaped) {
  // The query holds "&", "<" and ">", which would break the XML if written raw.
  const std::string wsdl = ServiceWsdl(Calculator(), "https://soap.test/bin/Quorvel.dll?Handler=Default&x=<1>");
  // The fragment runs from the opening tag to the closing "/>", so the location must match in
  // full.
  EXPECT_NE(wsdl.find("<soap:address location=\"https://soap.test/bin/Quorvel.dll?Handler=Default&amp;x=&lt;1&gt;\"/>"),
            std::string::npos)
      << wsdl;
}

}  // namespace
}  // namespace quorvel::soap_service

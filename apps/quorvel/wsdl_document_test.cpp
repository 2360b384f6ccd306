// wsdl_document_test.cpp: the address the WSDL gives clients, for each public scheme and port.
#include "apps/quorvel/wsdl_document.h"

#include <gtest/gtest.h>

namespace quorvel::service {
namespace {

// A port is dropped only when it is the default of the scheme in use, so 443 stays with http and
// 80 stays with https. An IPv6 name such as ::1 gets brackets, without which its colons would run
// into the port.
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
    // The path is appended after the host and port, with its own leading slash and query.
    EXPECT_EQ(ServiceAddress(c.name, c.port, c.https, "/bin/Quorvel.dll?Handler=Default"), c.address)
        << c.name << " " << c.port << " " << c.https;
  }
}

// The raw address holds an ampersand and angle brackets, which would make the attribute malformed
// if written as they are.
TEST(ServiceWsdl, WritesTheAddressEscaped) {
  const std::string wsdl = ServiceWsdl("https://soap.test/bin/Quorvel.dll?Handler=Default&x=<1>");
  EXPECT_NE(wsdl.find("<soap:address location=\"https://soap.test/bin/Quorvel.dll?Handler=Default&amp;x=&lt;1&gt;\"/>"),
            std::string::npos)
      << wsdl;
}

}  // namespace
}  // namespace quorvel::service

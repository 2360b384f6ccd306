// service_public_address_test.cpp: the WSDL of a real server set up behind a proxy or TLS
// terminator names the public address, from the server's settings and never from the Host.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::service::testing {
namespace {

namespace fs = std::filesystem;
using httpd::testing::Fetch;
using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::TempSite;

TEST(ServicePublicAddress, TheWsdlNamesTheAddressTheServerIsGiven) {
  TempSite site;
  fs::create_directories(site.site() / "bin");
  fs::copy_file(QUORVEL_SERVICE_LIBRARY, site.site() / "bin" / "Quorvel.dll");
  struct Case {
    std::vector<std::string> args;
    const char* address;
  } cases[] = {
      {{"--server-port", "80"}, "http://soap.test/bin/Quorvel.dll?Handler=Default"},
      {{"--server-port", "8080"}, "http://soap.test:8080/bin/Quorvel.dll?Handler=Default"},
      {{"--server-port", "443", "--https"}, "https://soap.test/bin/Quorvel.dll?Handler=Default"},
      {{"--server-port", "8443", "--https"}, "https://soap.test:8443/bin/Quorvel.dll?Handler=Default"},
  };
  const std::string request =
      "GET /bin/Quorvel.dll?Handler=Default&wsdl HTTP/1.1\r\nHost: attacker.test:81\r\nConnection: close\r\n\r\n";
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--server-name", "soap.test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HttpdProcess server{QUORVEL_TEST_EXTENSION};
    ASSERT_TRUE(server.Start(site, args)) << server.Stderr();
    // The second answer comes from the page cache and must say the same.
    for (const char* round : {"first", "cached"}) {
      const HttpResponse wsdl = Fetch(server.port(), request);
      EXPECT_EQ(wsdl.status, 200) << c.address << " " << round;
      EXPECT_NE(wsdl.body.find(std::string("<soap:address location=\"") + c.address + "\"/>"), std::string::npos)
          << c.address << " " << round << "\n" << wsdl.body;
      EXPECT_EQ(wsdl.body.find("attacker.test"), std::string::npos) << round;
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
  }
}

}  // namespace
}  // namespace quorvel::service::testing

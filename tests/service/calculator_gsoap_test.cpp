// calculator_gsoap_test.cpp: the example SOAP service's WSDL, as the running service serves it,
// turned into a client by gSOAP (wsdl2h, soapcpp2, the compiler) and that client calling every
// operation of the real Calculator.dll through quorvel-httpd: results and faults.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::service::testing {
namespace {

namespace fs = std::filesystem;
using httpd::testing::Fetch;
using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::TempSite;

constexpr char kPath[] = "/bin/Calculator.dll?Handler=Default";

class CalculatorGsoapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_.site() / "bin");
    fs::copy_file(QUORVEL_CALCULATOR_LIBRARY, site_.site() / "bin" / "Calculator.dll");
    ASSERT_TRUE(server_.Start(site_)) << server_.Stderr();
  }
  // The server stops cleanly, with nothing reported by the sanitizers of such a build.
  void TearDown() override {
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
    EXPECT_EQ(server_.Stderr().find("Sanitizer"), std::string::npos) << server_.Stderr();
    EXPECT_EQ(server_.Stderr().find("runtime error"), std::string::npos) << server_.Stderr();
  }

  // Runs a step of the generation; its output shows when it fails.
  static void Step(const std::string& program, const std::vector<std::string>& args) {
    const ProgramResult run = RunProgram(program, args, {}, std::chrono::seconds(240));
    ASSERT_EQ(run.exit_code, 0) << program << "\n" << run.out << run.err;
  }

  // The client gSOAP makes from the WSDL the service serves, built in `dir`.
  fs::path GenerateClient(const fs::path& dir) {
    const HttpResponse wsdl = Fetch(server_.port(), httpd::testing::Get(std::string(kPath) + "&wsdl"));
    EXPECT_EQ(wsdl.status, 200);
    std::ofstream(dir / "calculator.wsdl", std::ios::binary) << wsdl.body;
    const std::string header = (dir / "calculator.h").string();
    Step(QUORVEL_WSDL2H, {"-L", "-n", "cx", "-N", "cx", "-o", header, (dir / "calculator.wsdl").string()});
    Step(QUORVEL_SOAPCPP2, {"-j", "-x", "-L", "-C", "-d", dir.string(), "-I", QUORVEL_GSOAP_IMPORT, header});
    const fs::path client = dir / "calculator_client";
    Step(QUORVEL_CXX, {"-std=c++17", "-w", "-O0", "-I", dir.string(), "-I", QUORVEL_GSOAP_INCLUDE,
                       QUORVEL_CALCULATOR_CLIENT_SOURCE, (dir / "soapC.cpp").string(),
                       (dir / "soapCalculatorSoapProxy.cpp").string(), QUORVEL_GSOAPXX, "-o", client.string()});
    return client;
  }

  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

TEST_F(CalculatorGsoapTest, TheGeneratedClientCallsEveryOperation) {
  const fs::path dir = site_.base() / "gsoap";
  fs::create_directories(dir);
  const fs::path client = GenerateClient(dir);
  if (HasFatalFailure()) return;
  struct Case {
    std::vector<std::string> call;
    std::string printed;
  } cases[] = {
      {{"add", "2", "3"}, "5"},
      {{"add", "-7", "4"}, "-3"},
      {{"add", "2147483647", "1"}, "fault SOAP-ENV:Client The sum is outside the range of an int."},
      {{"divide", "7", "2"}, "3"},
      {{"divide", "-7", "2"}, "-3"},
      {{"divide", "1", "0"}, "fault SOAP-ENV:Client Division by zero."},
      {{"concat", "a<b&", " \xC3\xA9\xF0\x9F\x98\x80"}, "a<b& \xC3\xA9\xF0\x9F\x98\x80"},
      {{"concat", "", "x"}, "x"},
      {{"iseven", "4"}, "true"},
      {{"iseven", "-3"}, "false"},
      {{"iseven", "0"}, "true"},
  };
  std::vector<std::string> args = {"http://127.0.0.1:" + std::to_string(server_.port()) + kPath};
  std::string expected;
  for (const Case& c : cases) {
    args.insert(args.end(), c.call.begin(), c.call.end());
    expected += c.printed + "\n";
  }
  const ProgramResult run = RunProgram(client.string(), args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, expected) << run.err;
}

}  // namespace
}  // namespace quorvel::service::testing

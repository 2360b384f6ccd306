// service_interop_test.cpp: the system's client against a real peer: QuorvelClient calls the
// gSOAP server of the same contract; and the gSOAP client generated from the service's WSDL
// against that server, which shows that the peers themselves keep the contract.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/child_process.h"

namespace quorvel::service::testing {
namespace {

// Checks conversions against a server built with gSOAP instead of the project's own. Each test
// starts that server on a free port, passes its address to a client program and compares the exit
// code and printed text. One test stops the server first, to see how the client reports a failed
// call.
struct Conversion {
  std::string option, value, printed;
};

// Each printed text must match exactly, so 32 °F has to come out as "0" and 37.5 °C as "99.5",
// without padding zeros.
const Conversion kConversions[] = {
    {"--f2c", "212", "100"}, {"--c2f", "37.5", "99.5"}, {"--f2c", "-40", "-40"}, {"--c2f", "-40", "-40"},
    {"--c2f", "100", "212"}, {"--f2c", "32", "0"}};

class GsoapServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(QUORVEL_GSOAP_SERVER, {"--port", "0"})); }
  void TearDown() override {
    // gtest runs TearDown even when the ASSERT in SetUp has failed; pid() starts at -1, so no exit
    // code is expected of a server that never came up.
    if (server_.pid() > 0) {
      EXPECT_EQ(server_.Stop(), 0);
    }
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  ListeningProcess server_;
};

TEST_F(GsoapServerTest, QuorvelClientGetsTheRightValues) {
  const std::string client = QUORVEL_CLIENT_BINARY;
  if (client.empty()) GTEST_SKIP() << "QuorvelClient is not built here (QUORVEL_BUILD_GUI is off)";
  for (const Conversion& c : kConversions) {
    const ProgramResult run = RunProgram(client, {"--host", Host(), c.option, c.value}, {QUORVEL_CLIENT_ENV});
    EXPECT_EQ(run.exit_code, 0) << c.option << ' ' << c.value << ": " << run.err;
    EXPECT_EQ(run.out, c.printed + "\n") << c.option << ' ' << c.value;
  }
}

TEST_F(GsoapServerTest, QuorvelClientReportsAServerThatIsGone) {
  const std::string client = QUORVEL_CLIENT_BINARY;
  if (client.empty()) GTEST_SKIP() << "QuorvelClient is not built here (QUORVEL_BUILD_GUI is off)";
  // Taken while the server still runs, so the address does not depend on what port() gives after
  // Stop.
  const std::string host = Host();
  server_.Stop();
  const ProgramResult run = RunProgram(client, {"--host", host, "--f2c", "212"}, {QUORVEL_CLIENT_ENV});
  // Exit code 1 stands for a failed call, as against 2 for bad arguments.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Convert Service Failed!"), std::string::npos) << run.err;
}

TEST_F(GsoapServerTest, GsoapClientFromTheServiceWsdlAgreesWithTheGsoapServer) {
  const std::string url = "http://" + Host() + "/bin/Quorvel.dll?Handler=Default";
  const ProgramResult run =
      RunProgram(QUORVEL_GSOAP_CLIENT, {url, "--f2c", "212", "--c2f", "37.5", "--f2c", "-40"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "100\n99.5\n-40\n");
}

}  // namespace
}  // namespace quorvel::service::testing

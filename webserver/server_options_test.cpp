// server_options_test.cpp: the command line of quorvel-httpd.
#include "webserver/server_options.h"

#include <gtest/gtest.h>

namespace quorvel::httpd {
namespace {

// The first call gives only the two required options and omits the second argument, so the values
// checked after it come from the initialisers of ServerOptions. A default changed there has to be
// changed here too.
TEST(ServerOptions, DefaultsAndValues) {
  auto parsed = ParseCommandLine({"--root", "/srv", "--extension", "/x.so"});
  // ASSERT ends the test here, so a refused command line shows its error text and not a run of
  // misleading value mismatches.
  ASSERT_EQ(parsed.action, CommandAction::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.listenHost, "127.0.0.1");
  EXPECT_EQ(parsed.options.listenPort, 8080);
  EXPECT_EQ(parsed.options.scriptMap, (std::vector<std::string>{".dll", ".srf"}));
  EXPECT_EQ(parsed.options.maxHeadBytes, 16u * 1024);
  EXPECT_EQ(parsed.options.maxUrlBytes, 8u * 1024);
  EXPECT_EQ(parsed.options.maxBodyBytes, 16u * 1024 * 1024);
  EXPECT_EQ(parsed.options.maxConnections, 10000u);
  // The field holds milliseconds. Chrono compares durations in a common unit, so 300 seconds
  // equals the default of 300'000 ms.
  EXPECT_EQ(parsed.options.sessionTimeout, std::chrono::seconds(300));
  EXPECT_EQ(parsed.options.extensionCalls, ExtensionCalls::kIoThread);
  EXPECT_EQ(parsed.options.writeQueueBytes, 256u * 1024);
  EXPECT_EQ(parsed.options.indexNames, std::vector<std::string>{"index.html"});
  EXPECT_EQ(parsed.options.serverPort, 0);
  EXPECT_FALSE(parsed.options.https);

  parsed = ParseCommandLine({"--root=/srv", "--extension", "/x.so", "--listen", "0.0.0.0:0", "--script-map",
                             ".cgi", "--threads", "3", "--access-log", "-", "--grace-period", "2",
                             "--listen", "[::1]:9000", "--extension-calls", "threads", "--write-queue-bytes", "8192"});
  ASSERT_EQ(parsed.action, CommandAction::kRun) << parsed.error;
  EXPECT_EQ(parsed.options.root, "/srv");
  // The brackets only keep the colons of an IPv6 address apart from the one before the port, so
  // they are not part of the stored host.
  EXPECT_EQ(parsed.options.listenHost, "::1");
  EXPECT_EQ(parsed.options.listenPort, 9000);
  // A given script map replaces the default list and does not add to it: ".dll" and ".srf" are
  // gone.
  EXPECT_EQ(parsed.options.scriptMap, std::vector<std::string>{".cgi"});
  EXPECT_EQ(parsed.options.ioThreads, 3u);
  EXPECT_EQ(parsed.options.accessLog, "-");
  // The option counts in seconds, the field in milliseconds: "2" has to be stored as 2000 ms.
  EXPECT_EQ(parsed.options.gracePeriod, std::chrono::seconds(2));
  EXPECT_EQ(parsed.options.extensionCalls, ExtensionCalls::kRequestThreads);
  EXPECT_EQ(parsed.options.writeQueueBytes, 8192u);
}

TEST(ServerOptions, PublicAddressAndIndexNames) {
  // The last three fields are compared for each row, so a row also proves that options it does not
  // name keep their defaults. Both spellings of an empty "--index" must clear the list, not fall
  // back to "index.html". In the last row "default.srf" is allowed because the script map no
  // longer holds ".srf"; with the default map such a name is an error, as the test below expects.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> indexNames;
    uint16_t serverPort;
    bool https;
  } cases[] = {
      {{"--server-port", "443", "--https"}, {"index.html"}, 443, true},
      {{"--https", "--server-port=8443"}, {"index.html"}, 8443, true},
      {{"--index", "default.htm,index.html"}, {"default.htm", "index.html"}, 0, false},
      {{"--index="}, {}, 0, false},
      {{"--index", ""}, {}, 0, false},
      {{"--script-map", ".cgi", "--index", "default.srf"}, {"default.srf"}, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--root", "/srv", "--extension", "/x.so"};
    // The row's arguments follow the required pair, without which the parse would fail whatever
    // the row holds.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto parsed = ParseCommandLine(args);
    // Each row needs at least one argument, since front() on an empty vector is undefined.
    ASSERT_EQ(parsed.action, CommandAction::kRun) << parsed.error << " " << c.args.front();
    EXPECT_EQ(parsed.options.indexNames, c.indexNames) << c.args.front();
    EXPECT_EQ(parsed.options.serverPort, c.serverPort) << c.args.front();
    EXPECT_EQ(parsed.options.https, c.https) << c.args.front();
  }
}

TEST(ServerOptions, Errors) {
  // Apart from the missing or unfinished options, each row adds one fault to an otherwise valid
  // command line, so that nothing else can cause the error. Ports 70000 and 65536 do not fit in 16
  // bits. "--server-port 0" is refused although 0 is the field's default, while "--listen" accepts
  // port 0. "Default.SRF" must match ".srf" of the default script map despite its case.
  const std::vector<std::vector<std::string>> bad = {
      {"--extension", "/x.so"},
      {"--root", "/srv"},
      {"--root", "/srv", "--extension", "/x.so", "--listen", "nocolon"},
      {"--root", "/srv", "--extension", "/x.so", "--listen", "h:70000"},
      {"--root", "/srv", "--extension", "/x.so", "--threads", "0"},
      {"--root", "/srv", "--extension", "/x.so", "--script-map", "dll"},
      {"--root", "/srv", "--extension", "/x.so", "--bogus", "1"},
      {"--root", "/srv", "--extension"},
      {"--root", "/srv", "--extension", "/x.so", "--extension-calls", "both"},
      {"--root", "/srv", "--extension", "/x.so", "--write-queue-bytes", "10"},
      {"--root", "/srv", "--extension", "/x.so", "--server-port", "0"},
      {"--root", "/srv", "--extension", "/x.so", "--server-port", "65536"},
      {"--root", "/srv", "--extension", "/x.so", "--https=on"},
      {"--root", "/srv", "--extension", "/x.so", "--index", "a.html,,b.html"},
      {"--root", "/srv", "--extension", "/x.so", "--index", "../secret.html"},
      {"--root", "/srv", "--extension", "/x.so", "--index", "sub/index.html"},
      {"--root", "/srv", "--extension", "/x.so", "--index", ".."},
      {"--root", "/srv", "--extension", "/x.so", "--index", "index.html,Default.SRF"},  // a script's source
  };
  // EXPECT lets the remaining rows run after a mismatch. Only the action is checked, so error
  // texts can be reworded freely.
  for (const auto& args : bad) EXPECT_EQ(ParseCommandLine(args).action, CommandAction::kError) << args.back();
  // Help and version must work without the otherwise required "--root" and "--extension".
  EXPECT_EQ(ParseCommandLine({"--help"}).action, CommandAction::kHelp);
  EXPECT_EQ(ParseCommandLine({"--version"}).action, CommandAction::kVersion);
}

}  // namespace
}  // namespace quorvel::httpd

// deploy_fixture.cpp
#include "tests/deploy/deploy_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::deploy::testing {

namespace fs = std::filesystem;
using service::testing::ListeningProcess;
using service::testing::ProgramResult;
using service::testing::RunProgram;

// Runs an installed server as its own process and checks it twice, over plain HTTP and through the
// client program, using the port the system picked for it. FilesBelow and ReadText turn a tree and
// a file into values that a test can compare directly.
void ExpectServesSiteAndConversions(const fs::path& server, const fs::path& client, const fs::path& site_source) {
  ListeningProcess process;
  ASSERT_TRUE(process.Start(server.string(), {"--listen", "127.0.0.1:0"})) << server;
  const httpd::testing::HttpResponse page = httpd::testing::Fetch(process.port(), httpd::testing::Get("/index.html"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, ReadText(site_source / "index.html"));
  const httpd::testing::HttpResponse converter =
      httpd::testing::Fetch(process.port(), httpd::testing::Get("/convert.srf?direction=f2c&value=212"));
  EXPECT_EQ(converter.status, 200);
  EXPECT_NE(converter.body.find("<strong id=\"result\">100</strong>"), std::string::npos) << converter.raw;
  const std::string host = "127.0.0.1:" + std::to_string(process.port());
  struct Case {
    const char* option;
    const char* value;
    const char* answer;
  } cases[] = {{"--f2c", "212", "100\n"}, {"--c2f", "-40", "-40\n"}};
  for (const Case& c : cases) {
    // Qt's offscreen platform lets the client run on a machine without a display.
    const ProgramResult result =
        RunProgram(client.string(), {"--host", host, c.option, c.value}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.answer) << c.option << " " << c.value;
  }
  EXPECT_EQ(process.Stop(), 0);
}

std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.push_back("/" + fs::relative(entry.path(), root).string());
  // Directory iteration has no specified order; sorting by bytes makes the result comparable with
  // a fixed list.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadText(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty text,
  // not as an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvel::deploy::testing

// install_test.cpp: `cmake --install` into a temporary prefix gives a tree whose server, run
// with no argument but --listen, serves the sample site and the conversion service.
#include <gtest/gtest.h>

#include "tests/deploy/deploy_fixture.h"
#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::deploy::testing {
namespace {

namespace fs = std::filesystem;

TEST(Install, TheInstalledTreeRunsFromItsPrefix) {
  const httpd::testing::TempSite folder;
  const fs::path prefix = folder.base() / "prefix with space";
  const auto install = service::testing::RunProgram(
      QUORVEL_CMAKE, {"--install", QUORVEL_BUILD_DIR, "--prefix", prefix.string()}, {}, std::chrono::seconds(60));
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const std::vector<std::string> expected = {
      "/bin/QuorvelClient",
      "/bin/quorvel-httpd",
      "/etc/default/quorvel-httpd",
      "/etc/logrotate.d/quorvel-httpd",
      "/lib/quorvel-client/libquorvel_platform.so",
      "/lib/quorvel/QuorvelIsapi.so",
      "/lib/quorvel/libquorvel_platform.so",
      "/lib/systemd/system/quorvel-httpd.service",
      "/share/applications/QuorvelClient.desktop",
      "/share/doc/quorvel/README.md",
      "/share/doc/quorvel/nginx/quorvel.conf",
      "/share/doc/quorvel/operators.md",
      "/share/icons/hicolor/128x128/apps/quorvel-client.png",
      "/share/quorvel/site/bin/Quorvel.dll",
      "/share/quorvel/site/index.html",
  };
  EXPECT_EQ(FilesBelow(prefix), expected);
  // Moved after installing, the tree still finds its own libraries, site and extension.
  const fs::path moved = folder.base() / "moved";
  fs::rename(prefix, moved);
  ExpectServesSiteAndConversions(moved / "bin/quorvel-httpd", moved / "bin/QuorvelClient",
                                 fs::path(QUORVEL_SOURCE_DIR) / "site");
}

TEST(Install, TheBuildTreesServerStillNeedsItsRootAndExtension) {
  const auto run = service::testing::RunProgram(QUORVEL_HTTPD_BINARY, {"--listen", "127.0.0.1:0"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--root is required"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quorvel::deploy::testing

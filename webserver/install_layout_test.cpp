// install_layout_test.cpp: an installed quorvel-httpd finds the site and extension beside it.
#include "webserver/install_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace quorvel::httpd {
namespace {

namespace fs = std::filesystem;

// Builds a small install tree in a temporary folder and checks which defaults InstalledDefaults
// finds in it. Each test starts with the program alone and adds the site or the extension as it
// needs them. Some tests then pass the defaults through ParseCommandLine, to see how they combine
// with given arguments.
class InstallLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's trees.
    prefix_ = fs::temp_directory_path() / ("install_layout_test_" + std::to_string(getpid()));
    fs::create_directories(prefix_ / "bin");
    // An empty file will do, as InstalledDefaults uses only the program's path and never opens it.
    std::ofstream(prefix_ / "bin/quorvel-httpd") << "";
  }
  void TearDown() override { fs::remove_all(prefix_); }

  void InstallSite() const { fs::create_directories(site()); }
  void InstallExtension() const {
    fs::create_directories(prefix_ / QUORVEL_INSTALL_LIBDIR);
    // Empty as well: the lookup asks only whether a regular file is there, not whether it loads.
    std::ofstream(extension()) << "";
  }
  fs::path program() const { return prefix_ / "bin/quorvel-httpd"; }
  fs::path site() const { return prefix_ / QUORVEL_INSTALL_SITEDIR; }
  fs::path extension() const { return prefix_ / QUORVEL_INSTALL_LIBDIR / "QuorvelIsapi.so"; }

  fs::path prefix_;
};

TEST_F(InstallLayoutTest, FindsWhatIsInstalledBesideTheProgram) {
  EXPECT_EQ(InstalledDefaults(program()).root, "");
  EXPECT_EQ(InstalledDefaults(program()).extension, "");
  InstallSite();
  EXPECT_EQ(InstalledDefaults(program()).root, site().string());
  EXPECT_EQ(InstalledDefaults(program()).extension, "");
  InstallExtension();
  EXPECT_EQ(InstalledDefaults(program()).extension, extension().string());
  // A folder where the library should be is not a library.
  fs::remove(extension());
  // is_regular_file rejects a folder, so the extension goes back to empty even though the path
  // exists.
  fs::create_directory(extension());
  EXPECT_EQ(InstalledDefaults(program()).extension, "");
  EXPECT_EQ(InstalledDefaults("").root, "");
}

TEST_F(InstallLayoutTest, CommandLineOverridesTheInstalledFiles) {
  InstallSite();
  InstallExtension();
  // Taken once and passed to every case, so each expected value not named in the arguments must
  // come from here.
  const ServerOptions defaults = InstalledDefaults(program());
  struct Case {
    std::vector<std::string> args;
    std::string root, extension;
  } cases[] = {
      {{}, site().string(), extension().string()},
      {{"--root", "/srv"}, "/srv", extension().string()},
      {{"--extension=/x.so", "--listen", "127.0.0.1:0"}, site().string(), "/x.so"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = ParseCommandLine(c.args, defaults);
    ASSERT_EQ(parsed.action, CommandAction::kRun) << parsed.error;
    EXPECT_EQ(parsed.options.root, c.root);
    EXPECT_EQ(parsed.options.extension, c.extension);
  }
}

// The extension alone is not enough to run: with no site folder the default root stays empty, and
// parsing without arguments must report that.
TEST_F(InstallLayoutTest, WithoutAnInstalledSiteTheRootIsRequired) {
  InstallExtension();
  const ParsedCommandLine parsed = ParseCommandLine({}, InstalledDefaults(program()));
  EXPECT_EQ(parsed.action, CommandAction::kError);
  EXPECT_NE(parsed.error.find("--root is required"), std::string::npos) << parsed.error;
}

// Tied to the test binary's file name; renaming that target means changing this string.
TEST(InstallLayout, OwnExecutableIsThisProgram) { EXPECT_EQ(OwnExecutable().filename(), "webserver_unit_test"); }

}  // namespace
}  // namespace quorvel::httpd

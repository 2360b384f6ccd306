// package_test.cpp: the Debian packages made by CPack from this build: their control fields,
// file lists and maintainer scripts, the unpacked server and client run as they are, and the
// systemd unit checked by systemd-analyze where it exists.
#include <gtest/gtest.h>

#include <regex>

#include "tests/deploy/deploy_fixture.h"
#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::deploy::testing {
namespace {

namespace fs = std::filesystem;
using service::testing::ProgramResult;
using service::testing::RunProgram;

// The version the build must have given the packages. Deb() puts it into the file names and the
// control field test compares it with Version, so a new version in the build needs the same change
// here, or no package is found.
const char kVersion[] = "1.0.0";

// dpkg ends its answer with a newline, which has to go because the name becomes part of a file
// name in Deb(): "amd64\n" gives "amd64".
std::string Architecture() {
  std::string text = RunProgram(QUORVEL_TOOL_DPKG, {"--print-architecture"}).out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The packages are made and unpacked once for the whole suite, as a CPack run is slow; the tests
// share the result through the static folder_. A test that needs another view of a package unpacks
// it into a TempSite of its own.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made before the first assertion, since Deb() and Root() go through folder_.
    folder_ = new httpd::testing::TempSite;
    ASSERT_FALSE(std::string(QUORVEL_TOOL_DPKG_DEB).empty()) << "dpkg-deb is not installed";
    // -B makes CPack write the packages into the temporary folder, where Deb() looks for them, and
    // not into the build tree.
    const ProgramResult made =
        RunProgram(QUORVEL_CPACK,
                   {"--config", std::string(QUORVEL_BUILD_DIR) + "/CPackConfig.cmake", "-B", folder_->base().string()},
                   {}, std::chrono::seconds(120));
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    // Both packages go into the same root, as on a machine that has both installed. dpkg-deb -x
    // only unpacks files: it runs no maintainer script and registers nothing with dpkg.
    for (const char* name : {"quorvel-httpd", "quorvel-client"}) {
      const ProgramResult unpacked = RunProgram(QUORVEL_TOOL_DPKG_DEB, {"-x", Deb(name).string(), Root().string()});
      ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // Follows the Debian naming name_version_architecture.deb, for example
  // quorvel-httpd_1.0.0_amd64.deb.
  static fs::path Deb(const std::string& name) {
    return folder_->base() / (name + "_" + kVersion + "_" + Architecture() + ".deb");
  }
  static fs::path Root() { return folder_->base() / "root"; }

  // Asked for a single field, dpkg-deb prints its value without the field name but with a newline,
  // so the expected values end in "\n". A missing field does not match them.
  static std::string Field(const std::string& package, const std::string& field) {
    return RunProgram(QUORVEL_TOOL_DPKG_DEB, {"-f", Deb(package).string(), field}).out;
  }
  // The package's files (not folders), as "/path", sorted.
  static std::vector<std::string> Contents(const std::string& package) {
    // A folder of its own, because Root() holds both packages together and cannot tell which of
    // them a file came from.
    const httpd::testing::TempSite one;
    RunProgram(QUORVEL_TOOL_DPKG_DEB, {"-x", Deb(package).string(), one.base().string() + "/x"});
    return FilesBelow(one.base() / "x");
  }

  static httpd::testing::TempSite* folder_;
};

httpd::testing::TempSite* PackageTest::folder_ = nullptr;

TEST_F(PackageTest, ControlFieldsNameTheSectionMaintainerAndDependencies) {
  struct Case {
    const char* package;
    const char* section;
    std::vector<const char*> depends;  // among others, from shlibdeps
  } cases[] = {
      {"quorvel-httpd", "httpd", {"adduser", "libc6 (>=", "libstdc++6 (>=", "libexpat1 (>="}},
      {"quorvel-client", "net", {"libc6 (>=", "libstdc++6 (>=", "libqt6widgets6 (>=", "libexpat1 (>="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    EXPECT_EQ(Field(c.package, "Package"), std::string(c.package) + "\n");
    EXPECT_EQ(Field(c.package, "Version"), std::string(kVersion) + "\n");
    EXPECT_EQ(Field(c.package, "Architecture"), Architecture() + "\n");
    EXPECT_EQ(Field(c.package, "Section"), std::string(c.section) + "\n");
    // regex_match has to cover the whole value, so this accepts exactly one line of the form "Name
    // <user@host>".
    EXPECT_TRUE(std::regex_match(Field(c.package, "Maintainer"), std::regex("[^<\n]+ <[^@>\n]+@[^>\n]+>\n")))
        << Field(c.package, "Maintainer");
    // A synopsis line, then an extended description of lines that start with a space.
    EXPECT_TRUE(std::regex_match(Field(c.package, "Description"), std::regex("[^ \n][^\n]{0,79}\n( [^\n]+\n)+")))
        << Field(c.package, "Description");
    const std::string depends = Field(c.package, "Depends");
    // The entries stop at "(>=" because the minimum versions come from the libraries of the
    // machine that builds the package.
    for (const char* d : c.depends) EXPECT_NE(depends.find(d), std::string::npos) << d << " in " << depends;
    EXPECT_EQ(depends.find("quorvel"), std::string::npos) << "the packages stand alone: " << depends;
  }
}

TEST_F(PackageTest, FileLists) {
  // The lists are compared whole and in order: a file added to a package fails the test as much as
  // a lost one, and a new entry belongs at its sorted place. Each package carries its own
  // libquorvel_platform.so in a different folder, so the two can be installed together without a
  // file conflict.
  EXPECT_EQ(Contents("quorvel-httpd"), (std::vector<std::string>{
                                           "/etc/default/quorvel-httpd",
                                           "/etc/logrotate.d/quorvel-httpd",
                                           "/usr/bin/quorvel-httpd",
                                           "/usr/lib/quorvel/QuorvelIsapi.so",
                                           "/usr/lib/quorvel/libquorvel_platform.so",
                                           "/usr/lib/systemd/system/quorvel-httpd.service",
                                           "/usr/share/doc/quorvel/README.md",
                                           "/usr/share/doc/quorvel/nginx/quorvel.conf",
                                           "/usr/share/doc/quorvel/operators.md",
                                           "/usr/share/quorvel/site/bin/Quorvel.dll",
                                           "/usr/share/quorvel/site/convert.css",
                                           "/usr/share/quorvel/site/convert.srf",
                                           "/usr/share/quorvel/site/index.html",
                                       }));
  EXPECT_EQ(Contents("quorvel-client"), (std::vector<std::string>{
                                            "/usr/bin/QuorvelClient",
                                            "/usr/lib/quorvel-client/libquorvel_platform.so",
                                            "/usr/share/applications/QuorvelClient.desktop",
                                            "/usr/share/icons/hicolor/128x128/apps/quorvel-client.png",
                                        }));
}

TEST_F(PackageTest, MaintainerScriptsMakeTheUserAndStartNothing) {
  const httpd::testing::TempSite control;
  const ProgramResult extracted =
      RunProgram(QUORVEL_TOOL_DPKG_DEB, {"-e", Deb("quorvel-httpd").string(), control.base().string() + "/c"});
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  const fs::path c = control.base() / "c";
  // dpkg keeps an administrator's changes to the files listed here when the package is upgraded.
  EXPECT_EQ(ReadText(c / "conffiles"), "/etc/default/quorvel-httpd\n/etc/logrotate.d/quorvel-httpd\n");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(fs::status(c / script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // With -n the shell only parses the script, so a syntax error is found without running
    // anything on the test machine.
    EXPECT_EQ(RunProgram("/bin/sh", {"-n", (c / script).string()}).exit_code, 0);
    const std::string text = ReadText(c / script);
    // The tool and the verb must stand on one line, with a space before the verb: "systemctl
    // daemon-reload" passes, "deb-systemd-helper enable" and "invoke-rc.d quorvel-httpd start" do
    // not.
    EXPECT_FALSE(
        std::regex_search(text, std::regex("(systemctl|deb-systemd-[a-z]+|invoke-rc.d)[^\n]* (enable|start|restart)")))
        << text;
  }
  EXPECT_NE(ReadText(c / "postinst").find("adduser --system --group"), std::string::npos);
}

TEST_F(PackageTest, TheUnpackedServerAndClientRunAsTheyAre) {
  // The programs start straight from the unpacking folder, with no maintainer script run before
  // them.
  ExpectServesSiteAndConversions(Root() / "usr/bin/quorvel-httpd", Root() / "usr/bin/QuorvelClient",
                                 fs::path(QUORVEL_SOURCE_DIR) / "site");
}

TEST_F(PackageTest, SystemdAcceptsTheUnit) {
  if (std::string(QUORVEL_TOOL_SYSTEMD_ANALYZE).empty())
    GTEST_SKIP() << "systemd-analyze is not installed: the unit is not checked";
  // verify wants the programs the unit names to exist: point it at the unpacked server.
  const std::string unit = ReadText(Root() / "usr/lib/systemd/system/quorvel-httpd.service");
  // Guards the replacement below: with another path in the unit it would change nothing, and
  // verify would look for the program outside the unpacked tree.
  ASSERT_NE(unit.find("ExecStart=/usr/bin/quorvel-httpd "), std::string::npos);
  // The copy keeps the .service suffix, from which systemd tells the type of a unit.
  const fs::path checked = folder_->base() / "quorvel-httpd.service";
  // Only the folder is replaced; the program name and its arguments stay. The slash at the end of
  // "usr/bin/" is needed because the name follows directly, giving
  // <base>/root/usr/bin/quorvel-httpd.
  folder_->Write(checked.filename().string(), std::regex_replace(unit, std::regex("ExecStart=/usr/bin/"),
                                                                 "ExecStart=" + (Root() / "usr/bin/").string()));
  const ProgramResult verify = RunProgram(QUORVEL_TOOL_SYSTEMD_ANALYZE, {"verify", checked.string()});
  EXPECT_EQ(verify.exit_code, 0);
  // Checked besides the exit code, so that a mere warning fails the test too.
  EXPECT_EQ(verify.out + verify.err, "") << "every line systemd-analyze writes is a complaint";

  // --offline=true rates the unit file itself, so the unit need not be loaded into a running
  // systemd.
  const ProgramResult security =
      RunProgram(QUORVEL_TOOL_SYSTEMD_ANALYZE, {"security", "--offline=true", checked.string()});
  std::smatch score;
  // Skips the unit's name up to the colon and captures the number: a line ending in
  // "quorvel-httpd.service: 1.8 OK" gives "1.8".
  ASSERT_TRUE(std::regex_search(security.out, score, std::regex("Overall exposure level for [^:]+: ([0-9.]+)")))
      << security.out << security.err;
  std::printf("systemd-analyze security: exposure %s\n", score[1].str().c_str());
  // The scale runs from 0 to 10 and lower means more confined, so dropping a sandboxing option
  // from the unit can push the score over this limit.
  EXPECT_LE(std::stod(score[1].str()), 2.0) << security.out;
}

}  // namespace
}  // namespace quorvel::deploy::testing

// sdk_install_test.cpp: the handler-library SDK as someone outside the project gets it. The
// build is installed into a temporary prefix; each example is copied out of the tree and
// built with nothing but CMAKE_PREFIX_PATH pointing at that prefix; the installed server
// serves what they built and curl checks the answers. Every installed header compiles alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::sdk::testing {
namespace {

namespace fs = std::filesystem;
using service::testing::ListeningProcess;
using service::testing::ProgramResult;
using service::testing::RunProgram;

constexpr auto kCMakeLimit = std::chrono::seconds(180);

std::vector<std::string> Split(const std::string& list, char separator = ',') {
  std::vector<std::string> items;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, separator);)
    if (!item.empty()) items.push_back(item);
  return items;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Configures and builds the project in `source` into `build` against `prefix` only; the
// result of the step that failed or of the build, with the output of both.
ProgramResult BuildOutOfTree(const fs::path& source, const fs::path& build, const fs::path& prefix) {
  ProgramResult configure = RunProgram(
      QUORVEL_CMAKE,
      {"-S", source.string(), "-B", build.string(), "-G", QUORVEL_CMAKE_GENERATOR,
       "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_CXX_COMPILER=" QUORVEL_CXX_COMPILER,
       "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"},
      {}, kCMakeLimit);
  if (configure.exit_code != 0) return configure;
  ProgramResult result = RunProgram(QUORVEL_CMAKE, {"--build", build.string(), "-j2"}, {}, kCMakeLimit);
  result.out = configure.out + result.out;  // the two outputs, in order
  result.err = configure.err + result.err;
  return result;
}

// One install, one build per example and one running server for the whole suite.
struct Installation {
  httpd::testing::TempSite folder;
  fs::path prefix = folder.base() / "prefix";
  fs::path site = folder.base() / "site";
  std::string install_log;
  bool installed = false;
  std::map<std::string, ProgramResult> builds;  // by example folder name
  ListeningProcess server;
  bool serving = false;
};

class SdkInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto sdk = std::make_unique<Installation>();
    sdk->installed = true;
    for (const char* component : {"server", "sdk"}) {
      const ProgramResult install = RunProgram(
          QUORVEL_CMAKE, {"--install", QUORVEL_BUILD_DIR, "--prefix", sdk->prefix.string(), "--component", component},
          {}, std::chrono::seconds(60));
      sdk->install_log += install.out + install.err;
      sdk->installed = sdk->installed && install.exit_code == 0;
    }
    fs::create_directories(sdk->site / "bin");
    for (const std::string& example : Split(QUORVEL_SDK_EXAMPLES)) {
      // A copy, so that nothing the build writes or reads lies in the source tree.
      const fs::path source = sdk->folder.base() / "src" / example;
      fs::create_directories(source);
      fs::copy(fs::path(QUORVEL_SOURCE_DIR) / "examples" / example, source, fs::copy_options::recursive);
      const fs::path build = sdk->folder.base() / "build" / example;
      ProgramResult result = BuildOutOfTree(source, build, sdk->prefix);
      std::error_code no_build;  // a failed configure may leave no folder
      for (const auto& entry : fs::directory_iterator(build, no_build))
        if (entry.path().extension() == ".dll") fs::copy_file(entry.path(), sdk->site / "bin" / entry.path().filename());
      for (const auto& entry : fs::directory_iterator(source))  // an example's stencils go to the site's root
        if (entry.path().extension() == ".srf") fs::copy_file(entry.path(), sdk->site / entry.path().filename());
      sdk->builds[example] = std::move(result);
    }
    sdk->serving = sdk->installed && sdk->server.Start((sdk->prefix / "bin/quorvel-httpd").string(),
                                                       {"--listen", "127.0.0.1:0", "--root", sdk->site.string()});
    sdk_ = sdk.release();
  }
  static void TearDownTestSuite() {
    delete sdk_;
    sdk_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(sdk_->installed) << sdk_->install_log;
    ASSERT_TRUE(sdk_->serving);
    if (std::string(QUORVEL_TOOL_CURL).empty()) GTEST_SKIP() << "curl is not installed";
  }

  // The example must be on the list and built; then its answers can be checked.
  static void ExpectBuilt(const std::string& example) {
    const auto built = sdk_->builds.find(example);
    ASSERT_NE(built, sdk_->builds.end()) << example << " is not among the examples built";
    ASSERT_EQ(built->second.exit_code, 0) << built->second.out << built->second.err;
  }

  static std::string Url(const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(sdk_->server.port()) + target;
  }

  // The body of the answer to `args` + the URL, or the curl failure.
  static std::string Curl(std::vector<std::string> args, const std::string& target) {
    args.insert(args.begin(), {"-sS", "--fail", "--max-time", "60"});
    args.push_back(Url(target));
    const ProgramResult result = RunProgram(QUORVEL_TOOL_CURL, args, {}, std::chrono::seconds(90));
    EXPECT_EQ(result.exit_code, 0) << target << ": " << result.err;
    return result.out;
  }

  static Installation* sdk_;
};

Installation* SdkInstall::sdk_ = nullptr;

TEST_F(SdkInstall, EachExampleBuildsAgainstTheInstalledPrefixAlone) {
  for (const std::string& example : Split(QUORVEL_SDK_EXAMPLES)) {
    SCOPED_TRACE(example);
    ExpectBuilt(example);
    const std::string commands = ReadText(sdk_->folder.base() / "build" / example / "compile_commands.json");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.find(QUORVEL_SOURCE_DIR), std::string::npos) << commands;
    EXPECT_EQ(commands.find(QUORVEL_BUILD_DIR), std::string::npos) << commands;
    EXPECT_NE(commands.find((sdk_->prefix / "include/quorvel").string()), std::string::npos) << commands;
  }
}

TEST_F(SdkInstall, EachExampleExportsTheThreeHandlerExportsAndNothingElse) {
  for (const std::string& example : Split(QUORVEL_SDK_EXAMPLES)) {
    SCOPED_TRACE(example);
    ExpectBuilt(example);
  }
  size_t libraries = 0;
  for (const auto& entry : fs::directory_iterator(sdk_->site / "bin")) {
    ++libraries;
    const ProgramResult symbols =
        RunProgram(QUORVEL_TOOL_NM, {"-D", "--defined-only", "--format=just-symbols", entry.path().string()});
    ASSERT_EQ(symbols.exit_code, 0) << symbols.err;
    std::vector<std::string> names = Split(symbols.out, '\n');
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GetHandlerByName", "InitializeHandlers", "UninitializeHandlers"}))
        << entry.path();
  }
  EXPECT_EQ(libraries, Split(QUORVEL_SDK_EXAMPLES).size());
}

TEST_F(SdkInstall, ThePackageVersionIsTheProjectsAndAcceptsNoOtherMajorVersion) {
  const struct {
    const char* version;
    bool found;
  } cases[] = {{QUORVEL_VERSION, true}, {QUORVEL_NEXT_MAJOR_VERSION, false}, {QUORVEL_PREVIOUS_MAJOR_VERSION, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const fs::path source = sdk_->folder.base() / "src" / (std::string("version-") + c.version);
    fs::create_directories(source);
    std::ofstream(source / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.20)\n"
                                                "project(VersionCheck LANGUAGES CXX)\n"
                                                "find_package(Quorvel " << c.version << " CONFIG REQUIRED)\n"
                                                "message(STATUS \"found Quorvel ${Quorvel_VERSION}\")\n";
    const ProgramResult result = BuildOutOfTree(source, sdk_->folder.base() / "build" / source.filename(), sdk_->prefix);
    EXPECT_EQ(result.exit_code == 0, c.found) << result.out << result.err;
    if (c.found) {
      EXPECT_NE(result.out.find("found Quorvel " QUORVEL_VERSION "\n"), std::string::npos) << result.out;
    }
  }
}

TEST_F(SdkInstall, EveryInstalledHeaderCompilesOnItsOwn) {
  const fs::path source = sdk_->folder.base() / "src" / "header_check";
  fs::create_directories(source);
  fs::copy(fs::path(QUORVEL_SOURCE_DIR) / "tests/sdk/header_check", source, fs::copy_options::recursive);
  const ProgramResult result = BuildOutOfTree(source, sdk_->folder.base() / "build" / "header_check", sdk_->prefix);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

TEST_F(SdkInstall, HelloGreetsTheNameInTheQuery) {
  ExpectBuilt("hello");
  const struct {
    const char* target;
    const char* answer;
  } cases[] = {
      {"/bin/Hello.dll?Handler=Default&name=Ada", "Hello, Ada!\n"},
      {"/bin/Hello.dll?name=Grace&Handler=Default", "Hello, Grace!\n"},
      {"/bin/Hello.dll?Handler=Default", "Hello, world!\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Curl({}, c.target), c.answer) << c.target;
}

// The SOAP kit, linked from the installed prefix, answers a call of the calculator.
TEST_F(SdkInstall, GreeterRendersItsStencilWithTheEscapedName) {
  ExpectBuilt("greeter");
  struct Case {
    std::string target, greeting;
  } cases[] = {
      {"/greeting.srf?name=Ada", "<p>Hello, Ada!</p>"},
      {"/greeting.srf?name=%3Cb%3EAda%3C%2Fb%3E", "<p>Hello, &lt;b&gt;Ada&lt;/b&gt;!</p>"},
      {"/greeting.srf", "<p>Hello, world!</p>"},
  };
  for (const Case& c : cases) {
    const std::string page = Curl({}, c.target);
    EXPECT_NE(page.find(c.greeting), std::string::npos) << c.target << ": " << page;
  }
}

TEST_F(SdkInstall, CalculatorAnswersASoapCall) {
  ExpectBuilt("calculator");
  const std::string call =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><c:Add "
      "xmlns:c=\"urn:QuorvelCalculator\"><a>40</a><b>2</b></c:Add></s:Body></s:Envelope>";
  const std::string answer = Curl({"-H", "Content-Type: text/xml", "-H", "SOAPAction: \"#Add\"", "--data-binary", call},
                                  "/bin/Calculator.dll?Handler=Default");
  EXPECT_NE(answer.find("<snp:AddResponse xmlns:snp=\"urn:QuorvelCalculator\"><sum>42</sum>"),
            std::string::npos)
      << answer;
}

TEST_F(SdkInstall, UploadAnswersTheLengthAndChecksumOfAFiveMegabyteBody) {
  ExpectBuilt("upload");
  std::string body(5 * 1024 * 1024, '\0');
  std::mt19937 random(16);
  for (char& byte : body) byte = static_cast<char>(random());
  uint32_t checksum = 2166136261u;
  for (const unsigned char byte : body) checksum = (checksum ^ byte) * 16777619u;
  const fs::path file = sdk_->folder.base() / "body.bin";
  std::ofstream(file, std::ios::binary) << body;
  char expected[64];
  std::snprintf(expected, sizeof expected, "length=%zu\nfnv1a=%08x\n", body.size(), checksum);

  const std::vector<std::string> framings[] = {
      {},                                      // with its Content-Length
      {"-H", "Transfer-Encoding: chunked"},  // with no length: read to its end
  };
  for (std::vector<std::string> args : framings) {
    args.insert(args.end(), {"--data-binary", "@" + file.string()});
    EXPECT_EQ(Curl(args, "/bin/Upload.dll?Handler=Default"), expected) << args.front();
  }
}

TEST_F(SdkInstall, ClockIsAnsweredFromThePageCacheUntilItsExpiry) {
  ExpectBuilt("clock");
  const std::string first = Curl({}, "/bin/Clock.dll?Handler=Default");
  ASSERT_NE(first.find("runs=1\n"), std::string::npos) << first;
  // The copy in the cache: the same bytes, and the handler did not run again.
  EXPECT_EQ(Curl({}, "/bin/Clock.dll?Handler=Default"), first);
  // Another URL is another page: the handler runs for it, for the second time.
  const std::string other = Curl({}, "/bin/Clock.dll?Handler=Default&other");
  EXPECT_NE(other.find("runs=2\n"), std::string::npos) << other;
}

}  // namespace
}  // namespace quorvel::sdk::testing

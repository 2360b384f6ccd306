// server_log_test.cpp: access-log lines in the combined format, and the log reopened at its
// path after rotation.
#include "webserver/server_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace quorvel::httpd {
namespace {

// Checks the log on two levels: ComposeLine against exact strings for a fixed time, and Write with
// Reopen against real files in a temporary folder. The file tests imitate log rotation by renaming
// the file, or its folder, under an open log and then reading back which file received which
// lines. The last one does so while several threads write, and compares the number of lines found
// with the number written.
TEST(AccessLog, CombinedFormatWithLogText) {
  AccessRecord r{"127.0.0.1", "GET", "/x.dll?a=1", 11, 200, 512, "http://ref/", "agent \"q\"", "note"};
  EXPECT_EQ(AccessLog::ComposeLine(r, 784111777),
            "127.0.0.1 - - [06/Nov/1994:08:49:37 +0000] \"GET /x.dll?a=1 HTTP/1.1\" 200 512 \"http://ref/\" "
            "\"agent \\x22q\\x22\" note");
  // The opposite case of each field: an escape character in the target, version 10, and zero bytes
  // and empty texts, which become dashes; the empty log text adds nothing, not even a space.
  AccessRecord bare{"10.0.0.1", "HEAD", "/\x1b[31m", 10, 404, 0, "", "", ""};
  EXPECT_EQ(AccessLog::ComposeLine(bare, 784111777),
            "10.0.0.1 - - [06/Nov/1994:08:49:37 +0000] \"HEAD /\\x1b[31m HTTP/1.0\" 404 - \"-\" \"-\"");
}

namespace fs = std::filesystem;

// Gives each test an empty folder tree, removed afterwards.
class AccessLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    base_ = fs::temp_directory_path() / ("server_log_test_" + std::to_string(getpid()));
    // The log has a subfolder of its own, so that a test can rename it away and make the path
    // impossible to open.
    fs::create_directories(base_ / "logs");
  }
  void TearDown() override { fs::remove_all(base_); }

  static std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The record only views the target, so the string passed in must live until Write returns.
  static AccessRecord Record(std::string_view target) { return {"127.0.0.1", "GET", target, 11, 200, 1, "", "", ""}; }

  fs::path base_;
};

TEST_F(AccessLogFileTest, ReopenWritesToTheNewFileAtThePath) {
  const fs::path path = base_ / "logs/access.log";
  AccessLog log;
  ASSERT_TRUE(log.Open(path.string()));
  log.Write(Record("/before"));
  fs::rename(path, base_ / "logs/access.log.1");
  log.Write(Record("/moved"));  // still the old file: it was renamed, not closed
  ASSERT_TRUE(log.Reopen());
  log.Write(Record("/after"));
  // Reading while the log is still open works because Write flushes after each line.
  const auto oldLines = Lines(base_ / "logs/access.log.1"), newLines = Lines(path);
  ASSERT_EQ(oldLines.size(), 2u);
  EXPECT_NE(oldLines[0].find("GET /before "), std::string::npos);
  EXPECT_NE(oldLines[1].find("GET /moved "), std::string::npos);
  ASSERT_EQ(newLines.size(), 1u);
  EXPECT_NE(newLines[0].find("GET /after "), std::string::npos);
}

TEST_F(AccessLogFileTest, AFailedReopenKeepsTheOldFile) {
  AccessLog log;
  ASSERT_TRUE(log.Open((base_ / "logs/access.log").string()));
  fs::rename(base_ / "logs", base_ / "gone");  // the path cannot be opened again
  // The old file stays open under its new name, so the next line must still arrive there.
  EXPECT_FALSE(log.Reopen());
  log.Write(Record("/kept"));
  const auto lines = Lines(base_ / "gone/access.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GET /kept "), std::string::npos);
}

// Rotations while threads write: every line lands whole in one of the files.
TEST_F(AccessLogFileTest, NoLineIsLostOrTornAcrossRotations) {
  const fs::path path = base_ / "logs/access.log";
  AccessLog log;
  ASSERT_TRUE(log.Open(path.string()));
  constexpr int kThreads = 4, kRotations = 30;
  const std::string longTarget = "/" + std::string(5000, 'x');   // more than one stdio buffer
  std::atomic<bool> rotationsDone{false};
  std::vector<size_t> written(kThreads);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Each writer goes on until the rotations are over, so that they all happen under writes.
    writers.emplace_back([&, t] {
      // Runs at least 1000 rounds, and longer if the rotations are not over by then.
      for (size_t i = 0; i < 1000 || !rotationsDone.load(); ++i) {
        // The temporary target string lives to the end of the full statement, and so through the
        // Write call.
        log.Write(Record((i % 10 == 0 ? longTarget : "/t") + std::to_string(t) + "-" + std::to_string(i)));
        // Each thread has its own element, and the sums are read only after the joins, so no lock
        // is needed.
        written[t] = i + 1;
      }
    });
  }
  for (int r = 0; r < kRotations; ++r) {
    // Between the rename and Reopen the writers still add to the renamed file; those lines are
    // counted there.
    fs::rename(path, base_ / "logs" / ("access.log." + std::to_string(r)));
    EXPECT_TRUE(log.Reopen());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must come before the joins: the writers do not stop until they see it.
  rotationsDone = true;
  for (auto& w : writers) w.join();

  const std::string head = "127.0.0.1 - - [", tail = " HTTP/1.1\" 200 1 \"-\" \"-\"";
  size_t lines = 0;
  for (const auto& file : fs::directory_iterator(base_ / "logs")) {
    for (const std::string& line : Lines(file.path())) {
      ++lines;
      // A whole line has the expected start and end and just one "GET "; two lines run together
      // would show a second.
      const bool whole = line.rfind(head, 0) == 0 && line.size() > tail.size() &&
                         line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                         line.find("GET ") == line.rfind("GET ");
      EXPECT_TRUE(whole) << file.path() << ": " << line.substr(0, 120);
    }
  }
  size_t expected = 0;
  for (const size_t n : written) expected += n;
  // Fewer lines would mean a loss, more a line broken in two.
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace quorvel::httpd

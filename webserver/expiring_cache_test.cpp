// expiring_cache_test.cpp: answers kept for their validity and looked up again after it, on
// their own and through StaticFiles' script path check over a real temporary site whose script
// file is replaced by a link leaving the root, or deleted.
#include "webserver/expiring_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "webserver/static_files.h"

namespace quorvel::httpd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = ExpiringCache<int>::Clock;

TEST(ExpiringCache, AnAnswerHoldsForItsValidityOnly) {
  ExpiringCache<int> cache(1s);
  const Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(cache.Find("/bin/a.dll", t0));
  cache.Store("/bin/a.dll", 403, t0);
  EXPECT_EQ(cache.Find("/bin/a.dll", t0), 403);
  EXPECT_EQ(cache.Find("/bin/a.dll", t0 + 999ms), 403);
  EXPECT_FALSE(cache.Find("/bin/a.dll", t0 + 1s));
  EXPECT_FALSE(cache.Find("/bin/b.dll", t0));
  cache.Store("/bin/a.dll", 0, t0 + 1s);  // checked again: the new answer and a new validity
  EXPECT_EQ(cache.Find("/bin/a.dll", t0 + 1500ms), 0);
}

TEST(ExpiringCache, ManyPathsNeverGiveAnotherPathsAnswer) {
  ExpiringCache<int> cache(1h);
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    const std::string path = "/bin/" + std::to_string(i) + ".dll";
    cache.Store(path, i % 2 ? 403 : 0, now);
    ASSERT_EQ(cache.Find(path, now), i % 2 ? 403 : 0);
    for (int j = 0; j < i; j += 37) {
      const std::optional<int> earlier = cache.Find("/bin/" + std::to_string(j) + ".dll", now);
      if (earlier) {  // or forgotten, when it was full
        ASSERT_EQ(*earlier, j % 2 ? 403 : 0) << j;
      }
    }
  }
}

class ScriptCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("expiring_cache_test_" + std::to_string(getpid()));
    fs::create_directories(base_ / "site/bin");
    std::ofstream(base_ / "site/bin/app.dll") << "library";
    std::ofstream(base_ / "outside.dll") << "outside";
  }
  void TearDown() override { fs::remove_all(base_); }

  // The script file becomes a link to a file out of the site.
  void ReplaceByLinkOut() {
    fs::remove(base_ / "site/bin/app.dll");
    fs::create_symlink(base_ / "outside.dll", base_ / "site/bin/app.dll");
  }

  fs::path Site() const { return base_ / "site"; }

  fs::path base_;
};

TEST_F(ScriptCheckTest, AReplacedFileIsSeenAfterTheValidityNotWithinIt) {
  StaticFiles lasting(1h), shortLived(50ms);
  ASSERT_TRUE(lasting.Open(Site().string()));
  ASSERT_TRUE(shortLived.Open(Site().string()));
  EXPECT_EQ(lasting.CheckScriptPath("/bin/app.dll"), 0);
  EXPECT_EQ(shortLived.CheckScriptPath("/bin/app.dll"), 0);
  ReplaceByLinkOut();
  EXPECT_EQ(lasting.CheckScriptPath("/bin/app.dll"), 0);     // within: the answer kept
  EXPECT_EQ(lasting.CheckScriptPath("/bin//app.dll"), 403);  // another path is checked
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shortLived.CheckScriptPath("/bin/app.dll"), 403);     // after: checked again
  EXPECT_EQ(lasting.CheckScriptPath("/bin/app.dll"), 0);
}

TEST_F(ScriptCheckTest, ADeletedLinkIsSeenAfterTheValidityNotWithinIt) {
  ReplaceByLinkOut();
  StaticFiles lasting(1h), shortLived(50ms);
  ASSERT_TRUE(lasting.Open(Site().string()));
  ASSERT_TRUE(shortLived.Open(Site().string()));
  EXPECT_EQ(lasting.CheckScriptPath("/bin/app.dll"), 403);
  EXPECT_EQ(shortLived.CheckScriptPath("/bin/app.dll"), 403);
  fs::remove(base_ / "site/bin/app.dll");
  EXPECT_EQ(lasting.CheckScriptPath("/bin/app.dll"), 403);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shortLived.CheckScriptPath("/bin/app.dll"), 0);  // missing: the extension answers
  EXPECT_EQ(lasting.CheckScriptPath("/bin/app.dll"), 403);
}

TEST_F(ScriptCheckTest, TheServersValidityIsOneSecond) {
  StaticFiles files;
  ASSERT_TRUE(files.Open(Site().string()));
  EXPECT_EQ(files.CheckScriptPath("/bin/app.dll"), 0);
  ReplaceByLinkOut();
  const Clock::time_point replaced = Clock::now();
  while (files.CheckScriptPath("/bin/app.dll") == 0 && Clock::now() - replaced < 5s)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(files.CheckScriptPath("/bin/app.dll"), 403);
  EXPECT_LE(Clock::now() - replaced, 2s);  // a second of validity, and room for a busy machine
}

}  // namespace
}  // namespace quorvel::httpd

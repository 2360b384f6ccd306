// expiring_cache_test.cpp: answers kept for their validity and looked up again after it, on
// their own and through StaticFiles over a real temporary site: the script path check, whose
// script file is replaced by a link leaving the root or deleted, and small files kept whole,
// changed, replaced or deleted.
#include "webserver/expiring_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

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

// A small page and one a byte over the size that is kept, each served by a server that keeps
// what it read for an hour and one that keeps it for 50 ms.
class KeptFileTest : public ScriptCheckTest {
 protected:
  void SetUp() override {
    ScriptCheckTest::SetUp();
    Write("small.html", "first");
    Write("large.html", std::string(StaticFiles::kKeptFileLimit + 1, 'a'));
    ASSERT_TRUE(lasting_.Open(Site().string()));
    ASSERT_TRUE(shortLived_.Open(Site().string()));
  }

  // Written beside and renamed over the old file, as a site is updated; or changed in place.
  void Write(const std::string& name, const std::string& bytes, bool inPlace = false) {
    const fs::path target = Site() / name, written = inPlace ? target : Site() / (name + ".new");
    std::ofstream(written, std::ios::binary | std::ios::trunc) << bytes;
    if (!inPlace) fs::rename(written, target);
  }

  // The body, or "status N" for any answer but 200.
  static std::string Body(const StaticFiles& files, const char* path) {
    std::string out;
    const StaticResponse response = files.Serve("GET", path, {}, {}, true, 11, &out);
    if (response.status != 200) return "status " + std::to_string(response.status);
    return out.substr(out.find("\r\n\r\n") + 4);
  }

  StaticFiles lasting_{1h}, shortLived_{50ms};
};

TEST_F(KeptFileTest, ASmallFileChangedIsServedAsReadWithinTheValidityAndAsItIsAfterIt) {
  for (const bool inPlace : {false, true}) {
    const std::string name = inPlace ? "in-place.html" : "renamed.html", path = "/" + name;
    Write(name, "before");
    EXPECT_EQ(Body(lasting_, path.c_str()), "before");
    EXPECT_EQ(Body(shortLived_, path.c_str()), "before");
    Write(name, "after, and longer", inPlace);
    EXPECT_EQ(Body(lasting_, path.c_str()), "before") << name;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Body(shortLived_, path.c_str()), "after, and longer") << name;
    EXPECT_EQ(Body(lasting_, path.c_str()), "before") << name;
    EXPECT_EQ(Body(lasting_, ("/." + path).c_str()), "after, and longer") << "another path is looked up";
  }
}

TEST_F(KeptFileTest, ADeletedFileIsGoneAfterTheValidity) {
  EXPECT_EQ(Body(lasting_, "/small.html"), "first");
  EXPECT_EQ(Body(shortLived_, "/small.html"), "first");
  fs::remove(Site() / "small.html");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Body(shortLived_, "/small.html"), "status 404");
  EXPECT_EQ(Body(lasting_, "/small.html"), "first");
}

TEST_F(KeptFileTest, ALargerFileIsReadForEveryRequest) {
  const std::string before = Body(lasting_, "/large.html");
  EXPECT_EQ(before.size(), StaticFiles::kKeptFileLimit + 1);
  Write("large.html", std::string(StaticFiles::kKeptFileLimit + 1, 'b'));
  EXPECT_EQ(Body(lasting_, "/large.html"), std::string(StaticFiles::kKeptFileLimit + 1, 'b'));
}

TEST_F(KeptFileTest, AKeptFileAnswersConditionsFromWhatWasRead) {
  std::string out;
  ASSERT_EQ(lasting_.Serve("GET", "/small.html", {}, {}, true, 11, &out).status, 200);
  const size_t at = out.find("Last-Modified: ");
  ASSERT_NE(at, std::string::npos);
  const std::string modified = out.substr(at + 15, out.find("\r\n", at) - at - 15);
  out.clear();
  EXPECT_EQ(lasting_.Serve("GET", "/small.html", {}, {modified, {}, {}}, true, 11, &out).status, 304);
  out.clear();
  EXPECT_EQ(lasting_.Serve("GET", "/small.html", {}, {{}, "bytes=1-2", {}}, true, 11, &out).status, 206);
  EXPECT_EQ(out.substr(out.size() - 2), "ir");
}

// Several I/O threads serve the file while new versions are renamed over it, each kept for a
// millisecond: every body is one whole version, never a mix or a cut.
TEST_F(KeptFileTest, ThreadsServingAFileBeingReplacedGetWholeVersions) {
  StaticFiles files(1ms);
  ASSERT_TRUE(files.Open(Site().string()));
  const auto version = [](int n) { return std::string(1000 + n % 7 * 100, static_cast<char>('a' + n % 26)); };
  Write("page.html", version(0));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, served{0};
  std::vector<std::thread> servers;
  for (int t = 0; t < 4; ++t) {
    servers.emplace_back([&] {
      while (!stop) {
        const std::string body = Body(files, "/page.html");
        const bool whole = body.size() >= 1000 && body == std::string(body.size(), body[0]);
        if (!whole) ++wrong;
        ++served;
      }
    });
  }
  for (int n = 1; n < 300; ++n) {
    Write("page.html", version(n));
    std::this_thread::sleep_for(200us);
  }
  stop = true;
  for (std::thread& server : servers) server.join();
  EXPECT_EQ(wrong, 0) << "of " << served;
  EXPECT_GT(served, 300);
}

}  // namespace
}  // namespace quorvel::httpd

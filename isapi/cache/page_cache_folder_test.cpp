// page_cache_folder_test.cpp: the page cache's own folder in a real temporary folder, and the
// removal of the folders of processes that are gone, with real processes and real locks.
#include "isapi/cache/page_cache_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "isapi/testing/test_folder.h"
#include "platform/win32/win32.h"

namespace quorvel {
namespace {

using testing::TemporaryFolderOverride;
using testing::TestFolder;
namespace fs = std::filesystem;

// The pid of a child that has ended and been reaped: no process has it now (unless reused,
// which then started at another time).
pid_t EndedPid() {
  // The child leaves through _exit so that it runs none of the exit handlers and flushes none of
  // the buffers it copied from the test process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child remains a zombie that still occupies its pid.
  waitpid(child, &status, 0);
  return child;
}

// The start time as it stands in a folder name, after the pid; value() throws if this process has
// no readable start time.
std::string OwnStart() { return std::to_string(CPageCacheFolder::ProcessStartTime(getpid()).value()); }

std::string Narrow(const std::u16string& text) {
  std::string out;
  EXPECT_TRUE(platform::Utf16ToUtf8(text, &out));
  return out;
}

TEST(PageCacheFolder, IsMadeInTheTemporaryFolderForThisProcessOnlyAndRemovedWithEverythingInIt) {
  const TestFolder temp;
  const TemporaryFolderOverride scope(temp.Path());
  CPageCacheFolder folder;
  EXPECT_EQ(TestFolder::CountFiles(temp.Path(), ""), 0u);  // nothing before the first use
  int error = -1;
  std::string where;
  const std::string path = Narrow(folder.Path(&error, &where));
  ASSERT_FALSE(path.empty()) << error << " " << where;
  EXPECT_EQ(Narrow(folder.Path(&error, &where)), path);  // one folder for the object's life
  // The path ends in a separator, so the first parent_path() only strips that and the second one
  // climbs to the temporary folder.
  EXPECT_EQ(fs::path(path).parent_path().parent_path(), temp.Path());
  const std::string name = fs::path(path).parent_path().filename().string();
  // rfind with position 0 is a prefix test: pid and start time are fixed, the ending after the
  // last dash is left open.
  EXPECT_EQ(name.rfind("quorvel-cache-" + std::to_string(getpid()) + "-" + OwnStart() + "-", 0), 0u) << name;
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // Gives Remove() a folder that is not empty, which a plain rmdir would refuse.
  std::ofstream(path + "TFR1.tmp") << "page";

  folder.Remove();
  EXPECT_EQ(TestFolder::CountFiles(temp.Path(), ""), 0u);
  EXPECT_TRUE(folder.Existing().empty());
  EXPECT_NE(Narrow(folder.Path(&error, &where)), path);  // a new one after a removal
}

TEST(PageCacheFolder, TwoCachesOfOneProcessHaveTwoFolders) {
  const TestFolder temp;
  const TemporaryFolderOverride scope(temp.Path());
  CPageCacheFolder first, second;
  int error = 0;
  std::string where;
  // Both names carry the same pid and start time, so only the ending can keep them apart.
  EXPECT_NE(first.Path(&error, &where), second.Path(&error, &where));
  first.Remove();
  EXPECT_EQ(TestFolder::CountFiles(temp.Path(), ""), 1u);
}

TEST(PageCacheFolder, AFolderThatCannotBeMadeSaysWhy) {
  const TestFolder temp;
  std::ofstream(temp.Path() / "plain") << "x";
  struct Case {
    fs::path folder;
    int error;
  // 0: any error; nobody, root included, makes folders in /sys.
  } cases[] = {{temp.Path() / "missing", ENOENT}, {temp.Path() / "plain", ENOTDIR}, {"/sys", 0}};
  for (const Case& c : cases) {
    const TemporaryFolderOverride scope(c.folder);
    CPageCacheFolder folder;
    // Starts at 0 so that the check below proves the failed call wrote an error.
    int error = 0;
    std::string where;
    EXPECT_TRUE(folder.Path(&error, &where).empty()) << c.folder;
    if (c.error != 0) {
      EXPECT_EQ(error, c.error) << c.folder;
    }
    EXPECT_NE(error, 0) << c.folder;
    // The place reported is the temporary folder with a slash added, "/sys/" for "/sys", not the
    // name of the folder that was tried.
    EXPECT_EQ(where, c.folder.string() + "/");
  }
}

TEST(PageCacheFolder, RemovesOnlyTheFoldersOfProcessesThatAreGone) {
  const TestFolder temp;
  const std::string ended = std::to_string(EndedPid());
  const std::string self = std::to_string(getpid());
  auto make = [&](const std::string& name) {
    fs::create_directories(temp.Path() / name);
    std::ofstream(temp.Path() / name / "TFR1.tmp") << "page";
    return temp.Path() / name;
  };
  make("quorvel-cache-" + ended + "-" + OwnStart() + "-killed");    // its process is gone
  make("quorvel-cache-" + self + "-1-reused");                      // this pid, another start
  make("quorvel-cache-" + ended + "-5-nolock");                     // gone before its lock
  const fs::path live = make("quorvel-cache-" + self + "-" + OwnStart() + "-live");
  const fs::path foreign = make("quorvel-cache-" + ended + "-7-foreign");  // locked: alive elsewhere
  // An flock lock belongs to the open file description, so a second open of the same file
  // conflicts with it even inside this process. That lets the test play the foreign holder itself;
  // the descriptor has to stay open until RemoveAbandoned has run.
  const int held = open((foreign / "lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const fs::path unlocked = make("quorvel-cache-" + ended + "-8-unlocked");
  // The temporary stream creates an empty lock file and closes it at once, so the file exists but
  // nobody holds it.
  std::ofstream(unlocked / "lock");
  // Names that miss a part of the pid-start-ending pattern, or have a part that is no number, must
  // stay even though they share the prefix.
  for (const char* other : {"quorvel-cache-XYZ123", "quorvel-cache-12-x", "quorvel-cache-12-34-", "unrelated"}) {
    make(other);
  }
  // The link's own name fits the pattern with a pid that is gone, so only its being a link
  // protects it and the live folder behind it.
  fs::create_directory_symlink(live, temp.Path() / ("quorvel-cache-" + ended + "-9-link"));

  // The four are killed, reused, nolock and unlocked.
  EXPECT_EQ(CPageCacheFolder::RemoveAbandoned(temp.Path()), 4u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp.Path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  const std::vector<std::string> expected = {
      "quorvel-cache-12-34-", "quorvel-cache-12-x", "quorvel-cache-" + ended + "-7-foreign",
      "quorvel-cache-" + ended + "-9-link", "quorvel-cache-" + self + "-" + OwnStart() + "-live",
      "quorvel-cache-XYZ123", "unrelated"};
  // The ended pid differs from run to run, and its digits decide where those names sort.
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(left, sorted);
  EXPECT_TRUE(fs::exists(live / "TFR1.tmp"));  // the link was not followed
  close(held);
}

TEST(PageCacheFolder, ProcessStartTimes) {
  EXPECT_TRUE(CPageCacheFolder::ProcessStartTime(getpid()).has_value());
  // The value has to be repeatable, because a folder's name stores it once and it is compared
  // again later.
  EXPECT_EQ(CPageCacheFolder::ProcessStartTime(getpid()), CPageCacheFolder::ProcessStartTime(getpid()));
  // A parent starts no later than its child; equality is allowed because both may fall into one
  // clock tick.
  EXPECT_LE(CPageCacheFolder::ProcessStartTime(getppid()), CPageCacheFolder::ProcessStartTime(getpid()));
  EXPECT_FALSE(CPageCacheFolder::ProcessStartTime(EndedPid()).has_value());
}

}  // namespace
}  // namespace quorvel

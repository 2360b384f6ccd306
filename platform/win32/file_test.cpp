// file_test.cpp: files in a real temporary folder: dispositions, errors, transfers,
// attributes, and temporary names under concurrency.
#include "platform/win32/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace {

namespace fs = std::filesystem;

// A failed conversion is recorded by EXPECT and the test goes on with whatever `wide` holds; the
// fatal ASSERT macros can't be used here because they need a function returning void.
std::u16string Wide(const std::string& text) {
  std::u16string wide;
  EXPECT_TRUE(quorvel::platform::Utf8ToUtf16(text, &wide));
  return wide;
}

std::string Narrow(const char16_t* text) {
  std::string narrow;
  EXPECT_TRUE(quorvel::platform::Utf16ToUtf8(text, &narrow));
  return narrow;
}

// Each test runs on a fixture object of its own, so each gets a fresh folder: names like "data" or
// "page" can't clash between tests, and nothing needs deleting by hand.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of a
    // std::string, and `folder_` can take the path only after the call.
    std::string pattern = (fs::temp_directory_path() / "quorvel-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the caller's next call opens it.
  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream(PathOf(name), std::ios::binary) << text;
  }

  // A file that can't be opened reads as an empty string, the same as an empty file, so existence
  // has to be checked separately where the difference matters.
  std::string ReadText(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path folder_;
};

TEST_F(FileTest, DispositionsCreateOpenAndTruncate) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;  // last error after the call
    std::string content;  // afterwards
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, ""},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, ""},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  // Numbers the files so that each row works on its own name and a file left by an earlier row
  // can't make a later one "exist".
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    if (c.exists) WriteText(name, "old");
    // A marker no row expects: rows with ERROR_SUCCESS pass only if the call itself resets the
    // last error instead of leaving the old value.
    SetLastError(12345);
    HANDLE file = CreateFileA(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Checked before CloseHandle and the file system calls, which might change the last error.
    EXPECT_EQ(GetLastError(), c.error) << name;
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << name;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    // The file must be there afterwards if it was there before or the call opened it. CREATE_NEW
    // on an existing file fails yet leaves "old" in place; OPEN_EXISTING on a missing one must not
    // create it.
    EXPECT_EQ(fs::exists(PathOf(name)), c.opens || c.exists) << name;
    if (fs::exists(PathOf(name))) {
      EXPECT_EQ(ReadText(name), c.content) << name;
    }
  }
}

TEST_F(FileTest, OpenFailuresCarryTheirErrors) {
  fs::create_directory(folder_ / "dir");
  WriteText("locked", "x");
  chmod(PathOf("locked").c_str(), 0);
  const bool root = geteuid() == 0;  // root reads any file
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {PathOf("missing.srf"), ERROR_FILE_NOT_FOUND},
      {PathOf("no-folder/missing.srf"), ERROR_PATH_NOT_FOUND},
      {PathOf("dir"), ERROR_ACCESS_DENIED},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const std::u16string wide = Wide(c.path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // Permission bits don't stop root, so with mode 0 the open would succeed there and the check
  // would fail for no fault of CreateFileA.
  if (!root) {
    EXPECT_EQ(CreateFileA(PathOf("locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST_F(FileTest, ReadsWritesSeeksAndSizes) {
  // The overlapped flag is set on purpose: the transfers below pass no OVERLAPPED record and must
  // still finish before they return.
  HANDLE file = CreateFileA(PathOf("data").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &written, nullptr));
  EXPECT_EQ(written, 11u);
  EXPECT_TRUE(FlushFileBuffers(file));

  // Starts at a nonzero value so that the check for 0 shows the high half was really written.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 11u);
  EXPECT_EQ(high, 0u);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 11);

  // Offset 6 skips "hello ", leaving 5 of the 11 bytes. The read asks for 32 and succeeds with 5,
  // which puts the position at 11, the end, for the second read.
  EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[32] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "world");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u);  // end of file is success with no bytes

  LARGE_INTEGER move{}, position{};
  // 5 back from the end at 11 gives position 6, which the failed seek below must leave alone.
  move.QuadPart = -5;
  ASSERT_TRUE(SetFilePointerEx(file, move, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  // 6 - 100 is before the start of the file, so the seek is refused.
  move.QuadPart = -100;
  EXPECT_FALSE(SetFilePointerEx(file, move, &position, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 6u);  // unchanged

  OVERLAPPED overlapped{};
  EXPECT_FALSE(ReadFile(file, buffer, 1, &read, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_GE(FileDescriptorOf(file), 0);
  EXPECT_TRUE(CloseHandle(file));

  // Nothing is opened between the close and these calls, so the old handle value can't have been
  // given to another object.
  EXPECT_EQ(FileDescriptorOf(file), -1);
  EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, TransfersAgainstTheAccessGiven) {
  WriteText("ro", "abc");
  HANDLE file = CreateFileA(PathOf("ro").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Starts at 9 to show that a failed write still sets the count to 0.
  DWORD written = 9;
  EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  CloseHandle(file);
  EXPECT_EQ(ReadText("ro"), "abc");
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFile) {
  HANDLE file = CreateFileA(PathOf("scratch").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Seen while the handle is open, so the removal is tied to the close and not to the open.
  EXPECT_TRUE(fs::exists(PathOf("scratch")));
  CloseHandle(file);
  EXPECT_FALSE(fs::exists(PathOf("scratch")));
}

TEST_F(FileTest, AttributesGiveSizeTimesAndKind) {
  WriteText("page", std::string(5000, 'p'));
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(PathOf("page").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(data.nFileSizeLow, 5000u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // Written moments ago: within a minute of now and not after it.
  const ULONGLONG written = quorvel::platform::FileTimeToUInt64(data.ftLastWriteTime);
  // Despite its name, `before` is taken after the file was written, so it serves as the current
  // time.
  const ULONGLONG now = quorvel::platform::FileTimeToUInt64(before);
  // FILETIME counts units of 100 ns: 10,000,000 allows one second of clock difference, and
  // 600,000,000 is one minute. The minute is added to `written` because `now - written` would
  // wrap, being unsigned, if the file's time were slightly ahead.
  EXPECT_LE(written, now + 10'000'000);
  EXPECT_GT(written + 600'000'000ull, now);
  EXPECT_NE(quorvel::platform::FileTimeToUInt64(data.ftCreationTime), 0u);

  EXPECT_EQ(GetFileAttributesA(folder_.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(PathOf("none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Here the parent "none" is missing, not just the last part of the path, which gives the path
  // error instead of the file error.
  EXPECT_FALSE(GetFileAttributesExA(PathOf("none/x").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileTest, DeleteReportsMissingFiles) {
  WriteText("gone", "x");
  EXPECT_TRUE(DeleteFileW(Wide(PathOf("gone")).c_str()));
  EXPECT_FALSE(DeleteFileA(PathOf("gone").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A folder is refused, so it is still there for the teardown.
  EXPECT_FALSE(DeleteFileA(folder_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(TempPath, FollowsTmpdirWithATrailingSlash) {
  const char* saved = std::getenv("TMPDIR");
  // Copied because the setenv and unsetenv calls below may invalidate the pointer getenv returned.
  const std::string restore = saved ? saved : "";
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::u16string expected;
  } cases[] = {{nullptr, u"/tmp/"}, {"", u"/tmp/"}, {"/var/cache/q", u"/var/cache/q/"}, {"/srv/t/", u"/srv/t/"}};
  for (const Case& c : cases) {
    if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1); else unsetenv("TMPDIR");
    WCHAR buffer[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    EXPECT_EQ(std::u16string(buffer, length), c.expected);
    // Two characters are too few for every row: "/tmp/" has 5, so the result is 6.
    EXPECT_EQ(GetTempPathW(2, buffer), c.expected.size() + 1);  // size needed, with the NUL
  }
  // `saved` is only compared with null here, not read through, which keeps a variable that was set
  // but empty distinct from one that was unset.
  if (saved) setenv("TMPDIR", restore.c_str(), 1); else unsetenv("TMPDIR");
}

TEST_F(FileTest, TempFileNamesArePrefixHexAndTmp) {
  const std::u16string folder = Wide(folder_.string());
  WCHAR name[MAX_PATH];
  // The fourth prefix character is dropped: "TFRX" with 0x1A2B gives "TFR1A2B.tmp".
  ASSERT_EQ(GetTempFileNameW(folder.c_str(), u"TFRX", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(Narrow(name), PathOf("TFR1A2B.tmp"));
  EXPECT_FALSE(fs::exists(PathOf("TFR1A2B.tmp")));  // a given number only names the file

  const UINT unique = GetTempFileNameW(folder.c_str(), u"TFR", 0, name);
  ASSERT_NE(unique, 0u);
  const std::string created = Narrow(name);
  EXPECT_TRUE(fs::exists(created));
  const std::string base = fs::path(created).filename().string();
  EXPECT_EQ(base.substr(0, 3), "TFR");
  EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
  // The 7 is 3 prefix characters plus 4 for ".tmp". "TFR1A2B.tmp" has 11 characters, so 4 remain,
  // "1A2B", read as hex; a longer number is cut out just as well.
  EXPECT_EQ(std::stoul(base.substr(3, base.size() - 7), nullptr, 16), unique);
  struct stat info {};
  ASSERT_EQ(stat(created.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(GetTempFileNameW((folder + u"/missing").c_str(), u"TFR", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(FileTest, ConcurrentTempFilesAreDistinct) {
  constexpr int kThreads = 50;
  const std::u16string folder = Wide(folder_.string());
  std::vector<std::u16string> names(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      WCHAR name[MAX_PATH] = {};
      // The vector has its full size before the threads start and each writes only its own
      // element, so no lock is needed. A failed call leaves its element empty.
      if (GetTempFileNameW(folder.c_str(), u"TFR", 0, name) != 0) names[i] = name;
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::u16string> distinct(names.begin(), names.end());
  // A name given twice would make the set smaller than 50. One failed call would not, since its
  // empty string counts as a distinct entry, hence the next check.
  EXPECT_EQ(distinct.size(), size_t{kThreads});
  EXPECT_FALSE(distinct.count(u""));
  // Exactly one file per thread: attempts that met a taken name must leave no extra files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), kThreads);
}

TEST_F(FileTest, TempFileCanBeReopenedForRecording) {
  // The page cache's pattern: a unique name, then CREATE_ALWAYS for writing.
  WCHAR name[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(Wide(folder_.string()).c_str(), u"TFR", 0, name), 0u);
  HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The temporary name call already created the file, so this open succeeds and still reports that
  // it existed.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "body", 4, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(fs::file_size(Narrow(name)), 4u);
}

}  // namespace

// static_files_test.cpp: serving files of a real temporary site, refusing paths that lead out
// of it, and small files kept whole for their validity.
#include "webserver/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "webserver/http_text.h"

namespace quorvel::httpd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a real site in a temporary folder named after the process id, so test processes
// running side by side don't share files. The root is base_/site, one level below base_, which
// leaves room for secret.txt beside the root: a link can reach it although it is no part of the
// site.
class StaticFilesTest : public ::testing::Test {
 protected:
  // Folders must exist before files are written into them, and the root before Open, whose failure
  // ends the set-up at once. Open gets no index names here, so folders are refused until a derived
  // fixture opens the site again with some.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("static_files_test_" + std::to_string(getpid()));
    fs::create_directories(base_ / "site/sub");
    Write(base_ / "site/index.html", "<p>hello</p>");
    Write(base_ / "secret.txt", "SECRET-OUTSIDE");
    // The link points at the root's own parent, so /up/secret.txt names a file that exists and can
    // be read. A 403 for it therefore comes from the root check and not from a missing file.
    fs::create_directory_symlink(base_, base_ / "site/up");
    fs::create_symlink(base_ / "secret.txt", base_ / "site/link.txt");
    // The target is relative and stays inside the root, which shows that links are not refused as
    // such.
    fs::create_symlink("index.html", base_ / "site/inside.html");
    ASSERT_TRUE(files_.Open((base_ / "site").string()));
  }
  // remove_all deletes symbolic links without following them, so site/up, which leads back to
  // base_, causes no endless descent.
  void TearDown() override { fs::remove_all(base_); }

  // The temporary stream is closed at the end of the statement, so the bytes are in the file when
  // this returns. An existing file is truncated and rewritten in place.
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // Gives the raw response as one string, for tests that search its text. `ims` becomes the
  // If-Modified-Since value; the empty default means the header is absent.
  std::string Serve(const char* method, const char* path, int* status, const char* ims = "") {
    std::string out;
    const StaticResponse r = files_.Serve(method, path, {}, {ims, {}, {}}, true, 11, &out);
    *status = r.status;
    // Holds for the small files used with this helper: their bodies are copied into `out`. With a
    // descriptor left open, the returned string would lack the body.
    EXPECT_FALSE(r.file.valid());
    return out;
  }

  fs::path base_;
  StaticFiles files_;
};

// A response taken apart: its head, and its body whether copied in or left in a descriptor.
struct Reply {
  int status = 0;
  // `head` keeps the CRLF of its last header line but not the blank line after it; Header relies
  // on that to find where the last value ends.
  std::string head, body;
  bool fromFile = false;

  // The value of the header `name`, "-" when absent.
  std::string Header(const std::string& name) const {
    // The CRLF in front ties the match to the start of a line, so "Range" is not found inside
    // "Content-Range". It also means the first line of `head` is not searched. The comparison is
    // case-sensitive.
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "-";
    // The 4 covers the CRLF before the name and the ": " after it. For "Location" the value starts
    // 8 + 4 = 12 characters after the match.
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Hides how the body travels: bytes copied into `out` and bytes left in the file both end up in
// Reply::body, so a test can compare bodies without knowing the size limits. `fromFile` tells the
// two apart where that matters.
Reply ServeReply(const StaticFiles& files, const char* method, const char* path, const FileConditions& conditions,
                 std::string_view query = {}) {
  std::string out;
  StaticResponse r = files.Serve(method, path, query, conditions, true, 11, &out);
  Reply reply;
  reply.status = r.status;
  const size_t end = out.find("\r\n\r\n");
  // With "A: b\r\n\r\nxy" the blank line is found at 4: the head is the 6 characters up to and
  // including the first CRLF, and the body starts at 8 with "xy".
  reply.head = out.substr(0, end + 2);
  reply.body = out.substr(end + 4);
  if (r.file.valid()) {
    // The body comes from one source: when a descriptor is returned, nothing may have been copied
    // after the head as well.
    EXPECT_TRUE(reply.body.empty());
    reply.fromFile = true;
    reply.body.resize(r.length);
    // pread takes the offset as an argument, so this reads exactly the span the response
    // describes, wherever the file position stands. A short read fails the test.
    EXPECT_EQ(pread(r.file.get(), reply.body.data(), r.length, static_cast<off_t>(r.offset)),
              static_cast<ssize_t>(r.length));
  }
  // Other statuses are left out of the comparison. A HEAD answer with 200 or 206 has an empty body
  // here, so it must report 0 bytes for the log, not the length it announces.
  if (r.status == 200 || r.status == 206) {
    EXPECT_EQ(r.bodyBytes, reply.body.size());
  }
  return reply;
}

// The parts of a multipart/byteranges reply as (Content-Range, bytes); checks their framing.
std::vector<std::pair<std::string, std::string>> PartsOf(const Reply& reply, std::string_view partType) {
  std::vector<std::pair<std::string, std::string>> parts;
  const std::string type = reply.Header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // A missing header reads as "-" and fails here too, so a plain 200 or a single range is reported
  // as not multipart instead of being parsed.
  if (type.substr(0, prefix.size()) != prefix) {
    ADD_FAILURE() << "not multipart: " << type;
    return parts;
  }
  // The boundary is taken from the header, so a body framed with any other one is malformed.
  const std::string delimiter = "--" + type.substr(prefix.size());
  std::string_view rest = reply.body;
  // One turn takes a delimiter, a part's head and its bytes. The return at the closing delimiter
  // is the one good way out; a break leads to the failure below, with the parts read so far
  // returned.
  while (true) {
    if (!parts.empty()) {
      // The CRLF before a delimiter belongs to the delimiter and not to the preceding part's
      // bytes. The first delimiter opens the body and has none.
      if (rest.substr(0, 2) != "\r\n") break;
      rest.remove_prefix(2);
    }
    if (rest.substr(0, delimiter.size()) != delimiter) break;
    rest.remove_prefix(delimiter.size());
    // Compared as a whole and not as a prefix, so extra bytes after the closing delimiter do not
    // count as a proper end.
    if (rest == "--\r\n") return parts;
    const size_t headEnd = rest.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) break;
    // `rest` starts with the CRLF that ends the delimiter line. In "\r\nA: b\r\n\r\n" headEnd is
    // 6, and 6 characters from position 2 give "A: b\r\n", last CRLF included. The CRLF put in
    // front lets Header find the first line.
    const Reply part{0, "\r\n" + std::string(rest.substr(2, headEnd)), {}};
    EXPECT_EQ(part.Header("Content-Type"), partType);
    const std::string range = part.Header("Content-Range");
    rest.remove_prefix(headEnd + 4);
    // "bytes a-b/size": b - a + 1 bytes follow.
    const uint64_t first = std::stoull(range.substr(6)), last = std::stoull(range.substr(range.find('-') + 1));
    // The length comes from the range and not from a search for the next delimiter, so the data
    // may contain any bytes. "bytes 24-25/26" gives first 24, last 25 and so 2 bytes.
    parts.emplace_back(range, std::string(rest.substr(0, last - first + 1)));
    // Removing more than is left would be undefined behaviour. A body cut short empties `rest`
    // instead, and the next turn then reports it as malformed.
    rest.remove_prefix(std::min<size_t>(rest.size(), last - first + 1));
  }
  ADD_FAILURE() << "malformed multipart body";
  return parts;
}

// Adds a 26-byte file, whose last offset is 25, and one of 300 KiB = 307200 bytes, far above the
// size that is kept in memory.
class RangeTest : public StaticFilesTest {
 protected:
  void SetUp() override {
    StaticFilesTest::SetUp();
    Write(base_ / "site/letters.txt", kLetters);
    large_.resize(300 * 1024);
    // The characters run from '!' to 'z'. The i * 7 part repeats after 90 bytes, and i / 251
    // shifts the pattern every 251 bytes, so a slice from a wrong offset rarely looks like the
    // right one.
    for (size_t i = 0; i < large_.size(); ++i) large_[i] = static_cast<char>('!' + (i * 7 + i / 251) % 90);
    Write(base_ / "site/large.bin", large_);
    // An hour's age makes the modification date usable for If-Range. With files written just now,
    // the cases that expect 206 for a matching date would get the whole file.
    for (const char* name : {"letters.txt", "large.bin"})
      fs::last_write_time(base_ / "site" / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // Whole seconds, the same resolution as an HTTP date, so the result can be formatted and
  // compared with what the server sends.
  static time_t Modified(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtime;
  }

  static constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyz";
  std::string large_;
};

// Ends past the last byte are cut to 25, and a suffix longer than the file means all of it, still
// as 206. Numbers too long for 64 bits follow the same rules: as an end they are cut, as a start
// they are unsatisfiable.
TEST_F(RangeTest, SingleRangesOfASmallFile) {
  struct Case {
    const char* range;
    int status;
    // "-" is what Header gives for an absent header, so a whole-file answer must carry no
    // Content-Range.
    const char* content_range;
    const char* body;  // nullptr: the whole file
  } cases[] = {
      {"", 200, "-", nullptr},
      {"bytes=0-4", 206, "bytes 0-4/26", "abcde"},
      {"bytes=5-", 206, "bytes 5-25/26", "fghijklmnopqrstuvwxyz"},
      {"bytes=-3", 206, "bytes 23-25/26", "xyz"},
      {"bytes=25-25", 206, "bytes 25-25/26", "z"},
      {"bytes=20-100", 206, "bytes 20-25/26", "uvwxyz"},
      {"bytes=-100", 206, "bytes 0-25/26", nullptr},
      {"bytes=0-99999999999999999999999", 206, "bytes 0-25/26", nullptr},
      {"BYTES=1-1", 206, "bytes 1-1/26", "b"},
      {"bytes=, 2-3 ,", 206, "bytes 2-3/26", "cd"},
      {"bytes=26-, 0-1", 206, "bytes 0-1/26", "ab"},  // the unsatisfiable one is dropped
      {"bytes=26-", 416, "bytes */26", ""},
      {"bytes=30-40, 50-", 416, "bytes */26", ""},
      {"bytes=-0", 416, "bytes */26", ""},
      {"bytes=99999999999999999999999-", 416, "bytes */26", ""},
      // Malformed sets and other units are ignored.
      {"bytes=5-2", 200, "-", nullptr},
      {"bytes=abc", 200, "-", nullptr},
      {"bytes=", 200, "-", nullptr},
      {"bytes=,", 200, "-", nullptr},
      {"bytes=1-2-3", 200, "-", nullptr},
      {"bytes=--1", 200, "-", nullptr},
      {"bytes=+1-2", 200, "-", nullptr},
      {"bytes=0-1, x", 200, "-", nullptr},
      {"bytes = 0-1", 200, "-", nullptr},
      {"0-1", 200, "-", nullptr},
      {"items=0-1", 200, "-", nullptr},
      // Overlapping ranges get the whole file rather than the same bytes over and over.
      {"bytes=0-5,3-8", 200, "-", nullptr},
      {"bytes=0-0,0-0", 200, "-", nullptr},
      {"bytes=-5,20-", 200, "-", nullptr},
  };
  for (const Case& c : cases) {
    // The range is the middle one of the three conditions; the empty ones count as absent headers.
    const Reply reply = ServeReply(files_, "GET", "/letters.txt", {{}, c.range, {}});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.Header("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(reply.Header("Accept-Ranges"), "bytes") << c.range;
    // The "" in the 416 rows is not an expected body; what the server writes for this status is
    // not compared.
    if (c.status == 416) continue;
    const std::string body = c.body ? c.body : kLetters;
    EXPECT_EQ(reply.body, body) << c.range;
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(body.size())) << c.range;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain") << c.range;
  }
}

// How the body travels depends on the size of the range and not of the file: 10 bytes out of 300
// KiB are copied in, while the long ranges come back as a descriptor with an offset.
// "bytes=-70000" starts at 307200 - 70000 = 237200.
TEST_F(RangeTest, RangesOfALargeFileGoThroughTheDescriptorAtTheirOffset) {
  struct Case {
    const char* range;
    uint64_t offset, length;
    bool fromFile;
  } cases[] = {
      {"bytes=1000-", 1000, 300 * 1024 - 1000, true},
      {"bytes=-70000", 300 * 1024 - 70000, 70000, true},
      {"bytes=100000-100009", 100000, 10, false},
      {"bytes=0-", 0, 300 * 1024, true},
  };
  for (const Case& c : cases) {
    const Reply reply = ServeReply(files_, "GET", "/large.bin", {{}, c.range, {}});
    // This holds for "bytes=0-" too: it covers the whole file but was asked for as a range.
    EXPECT_EQ(reply.status, 206) << c.range;
    EXPECT_EQ(reply.fromFile, c.fromFile) << c.range;
    // The last offset is inclusive: 100000 + 10 - 1 = 100009.
    EXPECT_EQ(reply.Header("Content-Range"), "bytes " + std::to_string(c.offset) + "-" +
                                                 std::to_string(c.offset + c.length - 1) + "/307200")
        << c.range;
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.length)) << c.range;
    // Compared inside EXPECT_TRUE so that a failure does not print hundreds of thousands of
    // characters.
    EXPECT_TRUE(reply.body == large_.substr(c.offset, c.length)) << c.range;
  }
}

// Parts come in the order asked for and are not sorted: "-2" resolves to 24-25 and stays ahead of
// 10-12.
TEST_F(RangeTest, SeveralRangesAsMultipart) {
  const Reply reply = ServeReply(files_, "GET", "/letters.txt", {{}, "bytes=0-1, -2,10-12", {}});
  EXPECT_EQ(reply.status, 206);
  // Each part carries its own Content-Range, so the outer head has none.
  EXPECT_EQ(reply.Header("Content-Range"), "-");
  EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bytes 0-1/26", "ab"}, {"bytes 24-25/26", "yz"}, {"bytes 10-12/26", "klm"}};
  EXPECT_EQ(PartsOf(reply, "text/plain"), expected);

  // HEAD: the same head, no body.
  const Reply head = ServeReply(files_, "HEAD", "/letters.txt", {{}, "bytes=0-1, -2,10-12", {}});
  EXPECT_EQ(head.status, 206);
  // The length includes delimiters and part heads, so a HEAD answer must account for the same
  // framing although it sends none of it.
  EXPECT_EQ(head.Header("Content-Length"), reply.Header("Content-Length"));
  EXPECT_TRUE(head.body.empty());

  const Reply large = ServeReply(files_, "GET", "/large.bin", {{}, "bytes=0-9,200000-200009", {}});
  EXPECT_EQ(large.status, 206);
  const std::vector<std::pair<std::string, std::string>> largeParts = {
      {"bytes 0-9/307200", large_.substr(0, 10)}, {"bytes 200000-200009/307200", large_.substr(200000, 10)}};
  EXPECT_EQ(PartsOf(large, "application/octet-stream"), largeParts);
}

TEST_F(RangeTest, TooManyOrTooLargeRangeSetsGetTheWholeFile) {
  std::string sixteen = "bytes=0-0", seventeen;
  // Builds "bytes=0-0,1-1,...,15-15". The ranges touch but don't overlap, so the overlap rule
  // plays no part here.
  for (int i = 1; i < 16; ++i) sixteen += "," + std::to_string(i) + "-" + std::to_string(i);
  // 16-16 lies inside the 26 bytes, so it is the count of 17 and nothing else that turns the
  // answer into a 200.
  seventeen = sixteen + ",16-16";
  EXPECT_EQ(PartsOf(ServeReply(files_, "GET", "/letters.txt", {{}, sixteen, {}}), "text/plain").size(), 16u);
  const Reply many = ServeReply(files_, "GET", "/letters.txt", {{}, seventeen, {}});
  EXPECT_EQ(many.status, 200);
  EXPECT_EQ(many.body, kLetters);

  // Multipart bodies are built in memory; one that large is sent as the whole file instead.
  const Reply large = ServeReply(files_, "GET", "/large.bin", {{}, "bytes=0-149999,150000-", {}});
  EXPECT_EQ(large.status, 200);
  EXPECT_TRUE(large.fromFile);
  EXPECT_TRUE(large.body == large_);
}

// With a size of 0 there is no first byte to start at and no last byte to count back from, so even
// a suffix range is unsatisfiable.
TEST_F(RangeTest, AnEmptyFileHasNoSatisfiableRange) {
  Write(base_ / "site/empty.txt", "");
  for (const char* range : {"bytes=0-", "bytes=-1", "bytes=0-0"}) {
    const Reply reply = ServeReply(files_, "GET", "/empty.txt", {{}, range, {}});
    EXPECT_EQ(reply.status, 416) << range;
    EXPECT_EQ(reply.Header("Content-Range"), "bytes */0") << range;
  }
  const Reply whole = ServeReply(files_, "GET", "/empty.txt", {});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), "0");
}

// The figures describe the range, 307200 - 100 = 307100 to 307199, yet no descriptor comes back: a
// caller that got one would send the bytes after the head.
TEST_F(RangeTest, HeadOfARange) {
  const Reply reply = ServeReply(files_, "HEAD", "/large.bin", {{}, "bytes=-100", {}});
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.Header("Content-Range"), "bytes 307100-307199/307200");
  EXPECT_EQ(reply.Header("Content-Length"), "100");
  EXPECT_TRUE(reply.body.empty());
  EXPECT_FALSE(reply.fromFile);
  EXPECT_EQ(ServeReply(files_, "HEAD", "/large.bin", {{}, "bytes=400000-", {}}).status, 416);
}

// If-Range needs the exact date: one second earlier or later both give the whole file.
// If-Modified-Since is weighed first, so an unchanged file is a 304 whatever the other two headers
// say.
TEST_F(RangeTest, IfRangeAndIfModifiedSince) {
  const time_t modified = Modified(base_ / "site/letters.txt");
  const std::string lastModified = FormatHttpDate(modified);
  const std::string earlier = FormatHttpDate(modified - 1);
  struct Case {
    std::string ifModifiedSince, ifRange;
    int status;
  } cases[] = {
      {"", lastModified, 206},
      {"", earlier, 200},
      {"", FormatHttpDate(modified + 1), 200},
      {"", "\"an-entity-tag\"", 200},  // no ETag is sent, so none matches
      {"", "W/\"weak\"", 200},
      {"", "not a date", 200},
      {lastModified, "", 304},   // checked before the range
      {lastModified, earlier, 304},
      {earlier, lastModified, 206},
  };
  for (const Case& c : cases) {
    // FileConditions holds views and not copies; they point into the strings of the table, which
    // outlive the call.
    const Reply reply = ServeReply(files_, "GET", "/letters.txt", {c.ifModifiedSince, "bytes=0-2", c.ifRange});
    EXPECT_EQ(reply.status, c.status) << c.ifModifiedSince << " / " << c.ifRange;
    EXPECT_EQ(reply.body, c.status == 206 ? "abc" : c.status == 200 ? kLetters : "") << c.ifRange;
  }
}

TEST_F(RangeTest, IfRangeDateOfAFileChangedThisSecondIsWeak) {
  // The file may change again within the same second under the same date: never resume on it.
  const fs::path path = base_ / "site/letters.txt";
  // A date an hour ahead keeps the file too recent however slowly the test runs, which a date of
  // "now" would not. The If-Range date below matches it exactly and must still be turned down.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(1));
  const Reply reply = ServeReply(files_, "GET", "/letters.txt", {{}, "bytes=0-2", FormatHttpDate(Modified(path))});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kLetters);
}

TEST_F(StaticFilesTest, ServesFilesWithTypeLengthAndDate) {
  int status = 0;
  const std::string out = Serve("GET", "/index.html", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(out.find("Content-Type: text/html\r\n"), std::string::npos);
  // "<p>hello</p>" is 12 bytes, the same 12 that are cut from the end of the response below.
  EXPECT_NE(out.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_NE(out.find("Last-Modified: "), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 12), "<p>hello</p>");

  const std::string head = Serve("HEAD", "/index.html", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  // The position comes from the first answer. It fits because the link leads to the same file, so
  // type, length and date, and with them the head's size, are equal.
  EXPECT_EQ(Serve("GET", "/inside.html", &status).substr(out.size() - 12), "<p>hello</p>");
}

// The method is judged before the path: DELETE on a missing file is 405, not 404. A file used as a
// folder, as in /index.html/x, counts as missing, while a path through a link out of the root is
// refused with 403.
TEST_F(StaticFilesTest, StatusTable) {
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      // Without index documents a folder is refused, with or without its "/".
      {"GET", "/missing.html", 404}, {"GET", "/sub", 403},          {"GET", "/", 403},
      {"POST", "/index.html", 405},  {"DELETE", "/missing", 405},   {"GET", "/link.txt", 403},
      {"GET", "/up/secret.txt", 403}, {"GET", "/index.html/x", 404},
  };
  for (const Case& c : cases) {
    int status = 0;
    const std::string out = Serve(c.method, c.path, &status);
    EXPECT_EQ(status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << c.path;
    if (c.status == 405) {
      EXPECT_NE(out.find("Allow: GET, HEAD\r\n"), std::string::npos);
    }
  }
}

TEST_F(StaticFilesTest, IfModifiedSince) {
  struct stat st {};
  ASSERT_EQ(stat((base_ / "site/index.html").c_str(), &st), 0);
  int status = 0;
  // The temporary string lives until the end of the full statement, so the pointer stays valid
  // during the call.
  Serve("GET", "/index.html", &status, FormatHttpDate(st.st_mtime).c_str());
  EXPECT_EQ(status, 304);
  Serve("GET", "/index.html", &status, FormatHttpDate(st.st_mtime - 10).c_str());
  EXPECT_EQ(status, 200);
  // A date that cannot be parsed counts as no condition and does not fail the request.
  Serve("GET", "/index.html", &status, "not a date");
  EXPECT_EQ(status, 200);
}

// /missing.dll and /up/anything.dll both name nothing, yet the answers differ: the second is
// refused for the folder on the way, before it matters whether the file exists.
TEST_F(StaticFilesTest, ScriptPathsThroughLinksLeavingTheRoot) {
  EXPECT_EQ(files_.CheckScriptPath("/missing.dll"), 0);
  EXPECT_EQ(files_.CheckScriptPath("/index.html"), 0);
  EXPECT_EQ(files_.CheckScriptPath("/up/secret.txt"), 403);
  EXPECT_EQ(files_.CheckScriptPath("/up/anything.dll"), 403);
}

// A site whose folders hold index documents, or not, or ones that must not be served.
class IndexTest : public StaticFilesTest {
 protected:
  // Each folder stands for one outcome of the index search: a document, two to choose from, one
  // that links out of the root, a folder bearing the document's name, and such a folder followed
  // by a usable file. The base's site/sub stays empty.
  void SetUp() override {
    StaticFilesTest::SetUp();
    Write(base_ / "index.htm", "SECRET-OUTSIDE index");  // what /up/ would serve if the root check failed
    fs::create_directories(base_ / "site/docs");
    Write(base_ / "site/docs/index.html", "<p>docs</p>");
    fs::create_directories(base_ / "site/both");
    Write(base_ / "site/both/index.htm", "first");
    Write(base_ / "site/both/index.html", "second");
    fs::create_directories(base_ / "site/away");
    fs::create_symlink(base_ / "secret.txt", base_ / "site/away/index.html");
    fs::create_directories(base_ / "site/nested/index.html");
    fs::create_directories(base_ / "site/mixed/index.htm");
    Write(base_ / "site/mixed/index.html", "mixed");
    // The name holds characters that mean something in a URL, and a two-byte UTF-8 letter, for the
    // redirect's escaping.
    fs::create_directories(base_ / "site/a b%?#\xc3\xa9");
    // Opens the same object again, now with index names; the order given is the order tried, so
    // index.htm wins in site/both.
    ASSERT_TRUE(files_.Open((base_ / "site").string(), {"index.htm", "index.html"}));
  }
};

TEST_F(IndexTest, FoldersServeTheirFirstIndexDocumentOrRedirectToTheirSlash) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    int status;
    const char* body;      // for 200
    const char* location;  // for 301
  } cases[] = {
      {"GET", "/", "", 200, "<p>hello</p>", "-"},
      {"GET", "/docs/", "", 200, "<p>docs</p>", "-"},
      {"GET", "/both/", "", 200, "first", "-"},
      {"HEAD", "/docs/", "", 200, "", "-"},
      {"GET", "/docs", "", 301, nullptr, "/docs/"},
      {"GET", "/docs", "a=1&b=%20c", 301, nullptr, "/docs/?a=1&b=%20c"},
      {"HEAD", "/docs", "", 301, "", "/docs/"},
      {"GET", "/a b%?#\xc3\xa9", "", 301, nullptr, "/a%20b%25%3F%23%C3%A9/"},
      {"GET", "/sub", "", 301, nullptr, "/sub/"},
      {"GET", "/sub/", "", 403, nullptr, "-"},          // no index document
      {"GET", "/away/", "", 403, nullptr, "-"},         // its index leaves the root
      {"GET", "/nested/", "", 403, nullptr, "-"},       // its index is a folder
      {"GET", "/mixed/", "", 200, "mixed", "-"},        // a folder by the first name, a file by the next
      {"GET", "/up/", "", 403, nullptr, "-"},           // a folder outside the root
      {"GET", "/up", "", 403, nullptr, "-"},
      {"GET", "/docs/index.html/", "", 404, nullptr, "-"},
      {"POST", "/docs", "", 405, nullptr, "-"},
  };
  for (const Case& c : cases) {
    const Reply reply = ServeReply(files_, c.method, c.path, {}, c.query);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    // The path is escaped byte by byte: '?' becomes %3F, or it would start a query, and the two
    // bytes of the last letter become %C3%A9. The query is passed on as received, so its %20 does
    // not turn into %2520.
    EXPECT_EQ(reply.Header("Location"), c.location) << c.method << " " << c.path;
    EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << c.path;
    // A null body means it is not compared; "" demands an empty one, as for HEAD.
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
  }
}

TEST_F(IndexTest, AnIndexDocumentIsServedLikeAnyFile) {
  const Reply whole = ServeReply(files_, "GET", "/docs/", {});
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Type"), "text/html");
  EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(ServeReply(files_, "GET", "/docs/", {whole.Header("Last-Modified"), {}, {}}).status, 304);
  // "<p>docs</p>" is 11 bytes, and offsets 3 to 6 are the text between the tags.
  const Reply part = ServeReply(files_, "GET", "/docs/", {{}, "bytes=3-6", {}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "docs");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 3-6/11");
}

// A small page and one a byte over the size that is kept, each served by a server that keeps
// what it read for an hour and one that keeps it for 50 ms.
class KeptFileTest : public StaticFilesTest {
 protected:
  void SetUp() override {
    StaticFilesTest::SetUp();
    Replace("small.html", "first");
    // 16 * 1024 + 1 = 16385 bytes, the smallest size that is not kept.
    Replace("large.html", std::string(StaticFiles::kKeptFileLimit + 1, 'a'));
    ASSERT_TRUE(lasting_.Open(Site().string()));
    ASSERT_TRUE(shortLived_.Open(Site().string()));
  }

  fs::path Site() const { return base_ / "site"; }

  // Written beside and renamed over the old file, as a site is updated; or changed in place.
  void Replace(const std::string& name, const std::string& bytes, bool inPlace = false) {
    const fs::path target = Site() / name;
    // In place, the same file is truncated and refilled. The other way, rename swaps the name in
    // one step, so someone opening it gets the old file or the new one, never a half-written one.
    if (inPlace) return Write(target, bytes);
    Write(Site() / (name + ".new"), bytes);
    fs::rename(Site() / (name + ".new"), target);
  }

  // The body, or "status N" for any answer but 200.
  static std::string Body(const StaticFiles& files, const std::string& path) {
    const Reply reply = ServeReply(files, "GET", path.c_str(), {});
    return reply.status == 200 ? reply.body : "status " + std::to_string(reply.status);
  }

  StaticFiles lasting_{1h}, shortLived_{50ms};
};

// Both ways of changing a file must behave alike, because within the validity the kept bytes
// answer without a look at the file.
TEST_F(KeptFileTest, ASmallFileChangedIsServedAsReadWithinTheValidityAndAsItIsAfterIt) {
  for (const bool inPlace : {false, true}) {
    const std::string name = inPlace ? "in-place.html" : "renamed.html", path = "/" + name;
    Replace(name, "before");
    EXPECT_EQ(Body(lasting_, path), "before");
    // The first request to each server is what puts the file in its cache. After the change the
    // short-lived one is asked again once its 50 ms have surely passed; asking sooner would depend
    // on timing.
    EXPECT_EQ(Body(shortLived_, path), "before");
    Replace(name, "after, and longer", inPlace);
    EXPECT_EQ(Body(lasting_, path), "before") << name;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Body(shortLived_, path), "after, and longer") << name;
    EXPECT_EQ(Body(lasting_, path), "before") << name;
    // "/./renamed.html" is the same file under another key, so it is read afresh. This also proves
    // that the file had changed while the old bytes were being served.
    EXPECT_EQ(Body(lasting_, "/." + path), "after, and longer") << "another path is looked up";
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
  Replace("large.html", std::string(StaticFiles::kKeptFileLimit + 1, 'b'));
  // The new version shows at once even on the server with an hour's validity, so nothing of the
  // larger file was kept.
  EXPECT_EQ(Body(lasting_, "/large.html"), std::string(StaticFiles::kKeptFileLimit + 1, 'b'));
}

// The date, the range and the bytes come from the same reading: offsets 1 to 2 of "first" are
// "ir".
TEST_F(KeptFileTest, AKeptFileAnswersConditionsFromWhatWasRead) {
  const Reply first = ServeReply(lasting_, "GET", "/small.html", {});
  ASSERT_EQ(first.status, 200);
  const std::string modified = first.Header("Last-Modified");
  ASSERT_NE(modified, "-");
  EXPECT_EQ(ServeReply(lasting_, "GET", "/small.html", {modified, {}, {}}).status, 304);
  const Reply range = ServeReply(lasting_, "GET", "/small.html", {{}, "bytes=1-2", {}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "ir");
}

// Several I/O threads serve the file while new versions are renamed over it, each kept for a
// millisecond: every body is one whole version, never a mix or a cut.
TEST_F(KeptFileTest, ThreadsServingAFileBeingReplacedGetWholeVersions) {
  StaticFiles files(1ms);
  ASSERT_TRUE(files.Open(Site().string()));
  // Sizes run from 1000 to 1600 and the letter changes with n: version 8 is 1100 times 'i'.
  // Neighbouring versions differ in letter, so a mix of two is visible.
  const auto version = [](int n) { return std::string(1000 + n % 7 * 100, static_cast<char>('a' + n % 26)); };
  // The file must exist before the threads start, or their first answers would be "status 404" and
  // count as wrong.
  Replace("page.html", version(0));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, served{0};
  std::vector<std::thread> servers;
  for (int t = 0; t < 4; ++t) {
    servers.emplace_back([&] {
      while (!stop) {
        const std::string body = Body(files, "/page.html");
        // A body made of two versions holds two letters, and an error text such as "status 404" is
        // shorter than 1000.
        const bool whole = body.size() >= 1000 && body == std::string(body.size(), body[0]);
        if (!whole) ++wrong;
        ++served;
      }
    });
  }
  for (int n = 1; n < 300; ++n) {
    Replace("page.html", version(n));
    std::this_thread::sleep_for(200us);
  }
  // The threads loop until this is set, so it must come before the joins. The counters are read
  // after the joins, when nobody changes them any more.
  stop = true;
  for (std::thread& server : servers) server.join();
  EXPECT_EQ(wrong, 0) << "of " << served;
  EXPECT_GT(served, 300);
}

}  // namespace
}  // namespace quorvel::httpd

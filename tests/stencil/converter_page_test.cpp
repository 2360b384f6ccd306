// converter_page_test.cpp: the sample site's convert.srf served by the real Quorvel.dll: the
// results in the client's number form, invalid input as a 400 page with the form, every value
// escaped, the links, and the query-less page kept in the page cache.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel {
namespace {

using httpd::testing::Fetch;
using httpd::testing::Get;
using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::TempSite;
using service::testing::ProgramResult;
using service::testing::RunProgram;
namespace fs = std::filesystem;

// Checks the conversion page of the sample site over HTTP, from the pages and library copied into
// a temporary site. SetUp prepares that site and starts the server; the tests then fetch pages
// with Request and read them with Result and Has. CachedPagesSettleAt looks at the disk instead,
// counting the cache files below the folder given to the server as TMPDIR. Each test has its own
// server and folder, so the cache starts empty, and the expected counts rest on that.
constexpr char kEnterNumber[] = "Please enter a number.";

class ConverterPage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_.site() / "bin");
    // Made before the server starts, as TMPDIR names it below. It lies beside the site's own
    // files, so cached pages do not mix with them.
    fs::create_directories(site_.base() / "tmp");
    for (const char* file : {"index.html", "convert.srf", "convert.css"}) {
      fs::copy_file(fs::path(QUORVEL_SOURCE_DIR) / "site" / file, site_.site() / file);
    }
    fs::copy_file(QUORVEL_SERVICE_LIBRARY, site_.site() / "bin" / "Quorvel.dll");
    // With its own TMPDIR the server's cache files cannot be confused with those of other
    // processes.
    ASSERT_TRUE(server_.Start(site_, {}, {"TMPDIR=" + (site_.base() / "tmp").string()})) << server_.Stderr();
  }

  HttpResponse Request(const std::string& target) { return Fetch(server_.port(), Get(target)); }
  // Gives the text from behind the opening tag to the next "<", or "" if the page has no result
  // element; the 400 tests use the latter to show that no result is given. `<strong
  // id="result">100</strong>` gives "100".
  static std::string Result(const HttpResponse& r) {
    const std::string open = "<strong id=\"result\">";
    const size_t at = r.body.find(open);
    if (at == std::string::npos) return "";
    return r.body.substr(at + open.size(), r.body.find('<', at + open.size()) - at - open.size());
  }
  static bool Has(const HttpResponse& r, const std::string& text) { return r.body.find(text) != std::string::npos; }

  // Page-cache files in the server's temporary folder, once the count has settled (bounded).
  size_t CachedPagesSettleAt(size_t expected) {
    // At most 250 rounds of 20 ms, about five seconds. The last count is returned even if it is
    // not the expected one, so a failed check shows what was really there.
    size_t count = 0;
    for (int i = 0; i < 250; ++i) {
      count = 0;
      // A file or folder may vanish during the walk. The error code ends that round quietly where
      // the throwing form would end the test, and the next round counts afresh.
      std::error_code error;
      for (fs::recursive_directory_iterator it(site_.base() / "tmp", error), end; !error && it != end;
           it.increment(error)) {
        // rfind with position 0 tests only the start of the name, so this is a prefix check.
        count += it->path().filename().string().rfind("TFR", 0) == 0 ? 1 : 0;
      }
      if (count == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count;
  }

  // Declared first so that it is destroyed last, after the server that works in it.
  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

TEST_F(ConverterPage, ConvertsInBothDirections) {
  // In a query "+" is a blank and %2B a plus sign: "+100+" is 100 between blanks and "%2B1e2" is
  // +1e2, so 100 degrees. Without a direction 212 is taken as Fahrenheit. The endless fractions
  // are shown with 15 significant digits, as in -17.7777777777778.
  struct Case {
    std::string query;
    std::string result;
  } cases[] = {
      {"direction=f2c&value=212", "100"},   {"direction=c2f&value=37.5", "99.5"},
      {"direction=f2c&value=-40", "-40"},   {"direction=c2f&value=-40", "-40"},
      {"direction=f2c&value=0", "-17.7777777777778"}, {"direction=f2c&value=%2B1e2", "37.7777777777778"},
      {"value=212", "100"},                 {"direction=c2f&value=+100+", "212"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Request("/convert.srf?" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << c.query;
    EXPECT_EQ(Result(r), c.result) << c.query;
    EXPECT_FALSE(Has(r, kEnterNumber)) << c.query;
  }
}

// Uses the client's own output as the expected value, so page and client are held to the same
// number form without writing it down here.
TEST_F(ConverterPage, ShowsResultsAsTheClientPrintsThem) {
  const std::string client = QUORVEL_CLIENT_BINARY;
  if (client.empty()) GTEST_SKIP() << "QuorvelClient is not built here (QUORVEL_BUILD_GUI is off)";
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  // None of these values holds a "+" or "%", so the same text can serve as program argument and as
  // query value.
  for (const char* value : {"98.6", "0", "1e-7", "123456789012345678", "0.1"}) {
    // A std::string rather than a char pointer, because "--" + direction below needs one.
    for (const std::string direction : {"f2c", "c2f"}) {
      const ProgramResult run = RunProgram(client, {"--host", host, "--" + direction, value}, {QUORVEL_CLIENT_ENV});
      ASSERT_EQ(run.exit_code, 0) << value << ": " << run.err;
      // The client ends its output with a line end, which the page's result lacks.
      EXPECT_EQ(Result(Request("/convert.srf?direction=" + direction + "&value=" + value)) + "\n", run.out)
          << direction << ' ' << value;
    }
  }
}

TEST_F(ConverterPage, InvalidInputAnswers400WithTheFormAndAMessage) {
  // "+++" decodes to blanks only, %C2%B0 is a degree sign in UTF-8, and 65 digits are refused
  // although each is valid. 1e308 is itself a double, but times 9/5 it gives 1.8e308, above the
  // largest one of about 1.797e308, hence the different message.
  struct Case {
    std::string query;
    std::string message;
  } cases[] = {
      {"direction=f2c&value=abc", kEnterNumber},
      {"direction=f2c&value=", kEnterNumber},
      {"direction=f2c&value=+++", kEnterNumber},
      {"direction=f2c&value=12abc", kEnterNumber},
      {"direction=f2c&value=INF", kEnterNumber},
      {"direction=f2c&value=" + std::string(65, '1'), kEnterNumber},
      {"direction=f2c&value=%C2%B0", kEnterNumber},
      {"direction=k2c&value=1", "Please choose Fahrenheit to Celsius or Celsius to Fahrenheit."},
      {"direction=c2f&value=1e308", "The converted value is out of range."},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Request("/convert.srf?" + c.query);
    // The whole first line is compared, so the reason phrase is checked along with the number.
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 400 Bad Request") << c.query;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << c.query;
    EXPECT_TRUE(Has(r, "<p class=\"message\" id=\"message\" role=\"alert\">" + c.message + "</p>")) << c.query;
    EXPECT_TRUE(Has(r, "<form action=\"/convert.srf\" method=\"get\">")) << c.query;
    EXPECT_EQ(Result(r), "") << c.query;
  }
}

// The value decodes to "><script>alert(1)</script>'&amp; and comes back in the form's input field,
// where a raw quote would end the attribute.
TEST_F(ConverterPage, EscapesEveryValueItWrites) {
  const HttpResponse r =
      Request("/convert.srf?direction=f2c&value=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E%27%26amp%3B");
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(Has(r, "<script>"));
  // The typed "&amp;" must come back as "&amp;amp;". If text that looks like an entity were left
  // alone, the browser would show "&" instead of what was entered.
  EXPECT_TRUE(Has(r, "value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&apos;&amp;amp;\"")) << r.body;
}

TEST_F(ConverterPage, FormChoosesTheDirectionAndLinksTheSite) {
  const HttpResponse form = Request("/convert.srf");
  EXPECT_EQ(form.status, 200);
  // Without a direction the form selects Fahrenheit to Celsius, in line with the conversion of a
  // bare value.
  EXPECT_TRUE(Has(form, "value=\"f2c\" checked>"));
  EXPECT_TRUE(Has(form, "<label for=\"value\">"));
  EXPECT_TRUE(Has(form, "value=\"\""));
  EXPECT_TRUE(Has(form, "href=\"/\""));
  // Inside the attribute the "&" is written as "&amp;"; the request further down uses the plain
  // form a browser would send.
  EXPECT_TRUE(Has(form, "href=\"/bin/Quorvel.dll?Handler=Default&amp;wsdl\""));
  EXPECT_TRUE(Has(Request("/convert.srf?direction=c2f"), "value=\"c2f\" checked>"));
  // A direction without any value is a form to fill in, not invalid input, unlike "value=" with
  // nothing behind it, which answers 400.
  EXPECT_EQ(Request("/convert.srf?direction=c2f").status, 200);
  EXPECT_TRUE(Has(Request("/bin/Quorvel.dll?Handler=Default&wsdl"), "definitions"));
  EXPECT_EQ(Request("/convert.css").status, 200);
  const HttpResponse index = Request("/index.html");
  EXPECT_TRUE(Has(index, "href=\"/convert.srf\"")) << index.body;
}

TEST_F(ConverterPage, OnlyTheQuerylessPageIsKeptInThePageCache) {
  const HttpResponse first = Request("/convert.srf");
  ASSERT_EQ(first.status, 200);
  // Waits, because the cache file may appear only after the answer has been received.
  EXPECT_EQ(CachedPagesSettleAt(1), 1u);
  // The same page asked for again must have the same body, whether it is kept or made anew.
  EXPECT_EQ(Request("/convert.srf").body, first.body);
  EXPECT_EQ(Request("/convert.srf?direction=f2c&value=212").status, 200);
  EXPECT_EQ(Request("/convert.srf?direction=f2c&value=x").status, 400);
  EXPECT_EQ(CachedPagesSettleAt(1), 1u);
}

// A page with a value is answered "do not keep" once it is written: it is never put on disk,
// so the page cache has not even made its folder in the server's temporary folder.
TEST_F(ConverterPage, PagesWithAValueNeverReachTheDisk) {
  // Covers both directions and an invalid value, so the 400 page is held to the same rule.
  for (const char* query : {"?direction=f2c&value=212", "?direction=c2f&value=37.5", "?direction=f2c&value=x"}) {
    const HttpResponse page = Request(std::string("/convert.srf") + query);
    EXPECT_TRUE(page.status == 200 || page.status == 400) << query << " " << page.status;
    EXPECT_TRUE(Has(page, "<form")) << query;
  }
  std::error_code error;
  // On an error is_empty returns false, so a folder that cannot be read fails the check too.
  EXPECT_TRUE(fs::is_empty(site_.base() / "tmp", error)) << error.message();
  // The counter-check: the query-less page does leave a file in this folder, so the emptiness
  // above was not due to looking in the wrong place.
  ASSERT_EQ(Request("/convert.srf").status, 200);
  EXPECT_EQ(CachedPagesSettleAt(1), 1u);
}

}  // namespace
}  // namespace quorvel

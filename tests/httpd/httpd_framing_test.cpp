// httpd_framing_test.cpp: where a request's bytes fall must not change its answer. Every
// request of a table is sent whole and split in two at each byte, and the limits, the line
// endings and the header checks give the same answer every time.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <thread>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

constexpr size_t kMaxHead = 1024;
constexpr size_t kMaxUrl = 256;

// The status of every response on `conn` until the server closes it, with the body of each 200.
std::string Answers(RawConnection& conn) {
  std::string answers;
  HttpResponse r;
  while (conn.ReadResponse(&r)) answers += std::to_string(r.status) + (r.status == 200 ? " " + r.body : "") + "; ";
  return answers;
}

// A GET whose head, without its target, is `size` bytes long, padded with lines of 100 bytes.
std::string GetWithHeadSize(size_t size) {
  const std::string target = "/index.html";
  std::string head = "GET " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
  const std::string pad = "X-Pad: ", end = "\r\n";
  for (size_t left = size + target.size() - head.size() - end.size(); left > 0;) {
    const size_t line = left > 110 ? 100 : left;
    head += pad + std::string(line - pad.size() - end.size(), 'p') + end;
    left -= line;
  }
  return head + end;
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::string ManyHeaders() {
  std::string fields;
  for (int i = 0; i < 30; ++i) fields += "X-Field-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
  return Get("/index.html", fields + "Connection: close\r\n");
}

struct FramingCase {
  const char* name;
  std::string request;
  std::string answers;  // what the whole request gets, and every split of it
};

std::vector<FramingCase> FramingCases() {
  const std::string chunked = "POST /x.dll?case=echo HTTP/1.1\r\nHost: test\r\nConnection: close\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n";
  return {
      {"small get", Get("/index.html", "Connection: close\r\n"), "200 index; "},
      {"many headers", ManyHeaders(), "200 index; "},
      {"head at its limit", GetWithHeadSize(kMaxHead), "200 index; "},
      {"head over its limit", GetWithHeadSize(kMaxHead + 1), "431; "},
      {"head far over its limit", GetWithHeadSize(2 * kMaxHead), "431; "},
      {"url over its limit", Get("/" + std::string(kMaxUrl, 'u'), "Connection: close\r\n"), "414; "},
      {"post with a body",
       "POST /x.dll?case=echo HTTP/1.1\r\nHost: test\r\nConnection: close\r\nContent-Length: 11\r\n\r\nhello world",
       "200 hello world; "},
      {"chunked post", chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "200 hello world; "},
      {"pipelined pair", Get("/index.html") + Get("/x.dll?case=echo", "Connection: close\r\n"), "200 index; 200 ; "},
      {"empty line before the request", "\r\n" + Get("/index.html", "Connection: close\r\n"), "200 index; "},
      {"empty line between requests", Get("/index.html") + "\r\n" + Get("/index.html", "Connection: close\r\n"),
       "200 index; 200 index; "},
      {"many empty lines before the request", Repeat("\r\n", 20) + Get("/index.html"), "400; "},
      {"two hosts", Get("/index.html", "Host: other\r\n"), "400; "},
      {"head ending in a bare LF", "GET /index.html HTTP/1.1\r\nHost: test\r\n\n", "400; "},
      {"chunk size ending in a bare LF", chunked + "5\nhello\n0\n\n", "400; "},
      {"last chunk ending in a bare LF", chunked + "5\r\nhello\r\n0\n\r\n", "400; "},
      {"chunked body ending in a bare LF", chunked + "5\r\nhello\r\n0\r\n\n", "400; "},
      {"trailer ending in a bare LF", chunked + "5\r\nhello\r\n0\r\nX-Trailer: t\n\r\n", "400; "},
  };
}

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.Write("site/index.html", "index");
    ASSERT_TRUE(server_.Start(site_, {"--max-head-bytes", std::to_string(kMaxHead), "--max-url-bytes",
                                      std::to_string(kMaxUrl), "--head-timeout", "60"}));
  }

  std::unique_ptr<RawConnection> Connect() {
    auto conn = std::make_unique<RawConnection>(server_.port());
    conn->timeout = std::chrono::seconds(5);
    return conn;
  }

  // The answers to `request` split in two at each byte of [first, last), on connections side by
  // side: each sends its first part, all wait a moment (so that the server reads the first parts
  // on their own), then each sends the rest.
  std::vector<std::string> AnswersToSplits(const std::string& request, size_t first, size_t last) {
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (size_t split = first; split < last; ++split) {
      conns.push_back(Connect());
      conns.back()->Send(request.substr(0, split));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t split = first; split < last; ++split) conns[split - first]->Send(request.substr(split));
    // The connections have waited together: once the time allowed is up, a hung one gets only a
    // moment more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> answers;
    for (auto& conn : conns) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      conn->timeout = std::max(std::chrono::milliseconds(50), left);
      answers.push_back(Answers(*conn));
    }
    return answers;
  }

  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

TEST_F(Framing, EverySplitPointGetsTheAnswerOfTheWholeRequest) {
  constexpr size_t kBatch = 200;
  for (const FramingCase& c : FramingCases()) {
    auto whole = Connect();
    ASSERT_TRUE(whole->Send(c.request)) << c.name;
    EXPECT_EQ(Answers(*whole), c.answers) << c.name;
    std::vector<std::string> wrong;
    for (size_t first = 1; first < c.request.size(); first += kBatch) {
      const size_t last = std::min(first + kBatch, c.request.size());
      const std::vector<std::string> answers = AnswersToSplits(c.request, first, last);
      for (size_t i = 0; i < answers.size(); ++i)
        if (answers[i] != c.answers) wrong.push_back("at " + std::to_string(first + i) + ": " + answers[i]);
    }
    EXPECT_TRUE(wrong.empty()) << c.name << ": " << wrong.size() << " split points answered otherwise, first "
                               << wrong.front();
  }
  EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

// Only a request line over the URL limit is a long URL; a long header line is a large head.
TEST_F(Framing, LongHeaderLineIsALargeHead) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"one long header", Get("/index.html", "X-Big: " + std::string(1 << 20, 'b') + "\r\n"), 431},
      {"long header after small ones", Get("/index.html", "X-A: a\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n"),
       431},
      {"long request line", "GET /" + std::string(1 << 20, 'u') + " HTTP/1.1\r\nHost: test\r\n\r\n", 414},
  };
  for (const Case& c : cases) {
    auto conn = Connect();
    conn->Send(c.request);  // the server may stop reading once it has answered
    HttpResponse r;
    ASSERT_TRUE(conn->ReadResponse(&r)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(conn->ClosedByServer()) << c.name;
  }
  EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quorvel::httpd::testing

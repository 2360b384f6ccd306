// httpd_output_test.cpp: the output queue under pressure: large files sent by file transmission
// to pipelining clients that read slowly through a small window, or leave in the middle.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + seed + (i >> 9));
  return bytes;
}

class OutputQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<TempSite>();
    // Both over the size that leaves the response for file transmission.
    site_->Write("site/medium.bin", Pattern(80 * 1024 + 7, 1));
    site_->Write("site/large.bin", Pattern(1024 * 1024 + 3, 2));
    site_->Write("site/small.txt", "small file");
    server_ = std::make_unique<HttpdProcess>(QUORVEL_TEST_EXTENSION);
    ASSERT_TRUE(server_->Start(*site_)) << server_->firstLine();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(SIGTERM), 0) << server_->Stderr();
    server_.reset();
    site_.reset();
  }
  static int port() { return server_->port(); }
  static std::string Content(const std::string& path) { return site_->Read("site" + path); }

  inline static std::unique_ptr<TempSite> site_;
  inline static std::unique_ptr<HttpdProcess> server_;
};

// The server queues several files at once for these clients: the first ones fit the socket's
// send buffer (about 4 MB on loopback) whole, the later ones wait for the client to read.
TEST_F(OutputQueueTest, PipelinedLargeFilesReachSlowReadersWhole) {
  const std::vector<std::string> paths = {"/medium.bin", "/medium.bin", "/large.bin",  "/small.txt",
                                          "/medium.bin", "/large.bin",  "/medium.bin", "/large.bin",
                                          "/large.bin",  "/large.bin",  "/medium.bin"};
  std::string pipeline;
  for (const std::string& path : paths) pipeline += Get(path);
  struct Reader {
    size_t responsesRead;   // then the client goes; all of them: it stays to the end
    bool reset;             // leaves with a reset rather than an orderly close
  };
  const Reader readers[] = {{paths.size(), false}, {paths.size(), false}, {paths.size(), false},
                            {paths.size(), false}, {1, true},             {3, true},
                            {0, true},             {2, false},            {5, true},
                            {8, true},             {1, true},             {7, false}};
  std::vector<std::string> failures(std::size(readers));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < std::size(readers); ++i) {
    clients.emplace_back([&, i] {
      const Reader& reader = readers[i];
      RawConnection c(port(), 4096);
      c.readPause = std::chrono::milliseconds(1);
      if (!c.ok() || !c.Send(pipeline)) {
        failures[i] = "could not send the requests";
        return;
      }
      for (size_t n = 0; n < reader.responsesRead; ++n) {
        HttpResponse r;
        if (!c.ReadResponse(&r)) {
          failures[i] = "response " + std::to_string(n) + " did not arrive whole";
          return;
        }
        if (r.status != 200 || r.body != Content(paths[n])) {
          failures[i] = "response " + std::to_string(n) + " is wrong: " + r.head;
          return;
        }
      }
      if (reader.reset) c.Reset();
    });
  }
  for (std::thread& t : clients) t.join();
  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "client " << i;

  const HttpResponse after = Fetch(port(), Get("/large.bin"));
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body == Content("/large.bin")) << after.body.size();
}

}  // namespace
}  // namespace quorvel::httpd::testing

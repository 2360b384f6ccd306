// service_chunked_body_test.cpp: SOAP calls whose body comes in chunks, through quorvel-httpd,
// the extension and Quorvel.dll: the service reads a body of unknown length to its end, and
// refuses one over its limit while the body is still arriving.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::service::testing {
namespace {

using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::RawConnection;
using httpd::testing::TempSite;

constexpr size_t kServiceLimit = 128 * 1024;  // over the server's 48 KiB preload

std::string Chunked(const std::string& body, size_t chunk_size) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += chunk_size) {
    const std::string piece = body.substr(at, chunk_size);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
    out += line + piece + "\r\n";
  }
  return out;
}

std::string ChunkedHead() {
  return "POST /bin/Quorvel.dll?Handler=Default HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"#ConTempFah2Cel\"\r\n"
         "Transfer-Encoding: chunked\r\n\r\n";
}

// ConTempFah2Cel(212), with `padding` bytes of white space before the call.
std::string Call(size_t padding) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
         std::string(padding, ' ') +
         "<q:ConTempFah2Cel xmlns:q=\"urn:QuorvelService\"><dFahrenheit>212</dFahrenheit></q:ConTempFah2Cel>"
         "</soap:Body></soap:Envelope>";
}

class ChunkedBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(site_.site() / "bin");
    std::filesystem::copy_file(QUORVEL_SERVICE_LIBRARY, site_.site() / "bin" / "Quorvel.dll");
    // The server's own limit is far above the service's: only the service's limit may stop a body.
    ASSERT_TRUE(server_.Start(site_, {"--max-body-bytes", std::to_string(1u << 30)},
                              {"QUORVEL_MAX_SOAP_BODY=" + std::to_string(kServiceLimit)}))
        << server_.Stderr();
  }
  void TearDown() override {
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
    EXPECT_EQ(server_.Stderr().find("runtime error"), std::string::npos) << server_.Stderr();
  }

  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

TEST_F(ChunkedBodyTest, CallsInChunksAreAnswered) {
  struct Case {
    size_t padding, chunk_size;
  } cases[] = {{0, 64}, {80 * 1024, 1000}, {80 * 1024, 70 * 1024}, {kServiceLimit - 400, 4093}};
  RawConnection connection(server_.port());
  for (const Case& c : cases) {
    const std::string body = Call(c.padding);
    ASSERT_LE(body.size(), kServiceLimit);
    ASSERT_TRUE(connection.Send(ChunkedHead() + Chunked(body, c.chunk_size) + "0\r\n\r\n"));
    HttpResponse response;
    ASSERT_TRUE(connection.ReadResponse(&response)) << c.padding;
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_NE(response.body.find(">100</return>"), std::string::npos) << response.body;
  }
}

// The body never ends: a server that gathered it before the service saw it would never answer.
TEST_F(ChunkedBodyTest, ABodyOverTheServiceLimitIsRefusedWhileItIsStillArriving) {
  RawConnection connection(server_.port());
  connection.timeout = std::chrono::seconds(10);
  ASSERT_TRUE(connection.Send(ChunkedHead() + Chunked(Call(2 * kServiceLimit), 8192)));
  HttpResponse response;
  ASSERT_TRUE(connection.ReadResponse(&response)) << "no answer before the end of the body";
  EXPECT_EQ(response.status, 413);
  EXPECT_NE(response.body.find("<faultcode>soap:Client</faultcode>"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("larger than " + std::to_string(kServiceLimit) + " bytes"), std::string::npos)
      << response.body;
  EXPECT_TRUE(connection.ClosedByServer());
}

}  // namespace
}  // namespace quorvel::service::testing

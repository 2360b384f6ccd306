#include "client/http/http_client.h"
#include <gtest/gtest.h>
namespace quorvel {
TEST(HttpClient, Compiles) { CHttpClientT<ZEvtSyncSocket> client; EXPECT_EQ(client.GetStatusCode(), -1); }
}

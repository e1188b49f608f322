// The libcurl implementation of the HTTP interface against local servers.
#include <mutex>

#include "platform/net/http_contract.hpp"
#include "platform/net/http_local_server.hpp"

namespace bc::platform {
namespace {

TEST(CurlHttp, SharedRequestsReuseIdleConnectionsOwnOnesDoNot) {
  test::LocalServer local;
  std::vector<int> ports;
  std::mutex mu;
  local.server.set_keep_alive_max_count(2);  // the second answer closes the shared connection
  local.server.Post("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.push_back(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  local.start();
  for (Connection c : {Connection::Shared, Connection::Own}) {
    ports.clear();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(http().perform(contractRequest(local.url("/x"), c, true)).ok());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0] == ports[1], c == Connection::Shared);
  }
}

}  // namespace
}  // namespace bc::platform

#pragma once
// What both HTTP implementations must do, against the recording server: included by the native
// test (libcurl) and by the Windows test (WinHTTP under Wine), so the two are held to the same
// expectations, down to the bytes of the agent's four requests.
#include <gtest/gtest.h>

#include "platform/net/http.hpp"
#include "platform/net/http_fakes.hpp"
#include "platform/net/http_recorder.hpp"
#include "platform/net/http_wire.hpp"
#include "platform/override.hpp"
#include "server/client.hpp"
#include "server/client_scope.hpp"

namespace bc::platform {
namespace {

using namespace std::chrono_literals;
using test::HttpRecorder;

inline HttpRequest contractRequest(const std::string& url, Connection c = Connection::Own, bool readBody = false) {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = *parseUrl(url);
  r.headers = {{"Content-Type", "application/json"}, {"X-API-Key", "K"}};
  r.body = "{}";
  r.timeLimit = 10s;
  r.connection = c;
  r.readBody = readBody;
  return r;
}

TEST(HttpContract, TheAgentsFourRequestsOnTheWire) {
  HttpRecorder server;
  test::ClientScope client(server.url("/api/report"));
  Extension ext;
  ext.Hostname = "TEST-PC";
  ext.Browser = "Edge";
  ext.ExtID = "abcdefghijklmnopabcdefghijklmnop";
  ext.Name = "Coupons & <More>";
  Report report{"1.0.0",         {1'700'000'000, 0},     "TEST-PC",
                "windows/amd64", "NT AUTHORITY\\SYSTEM", std::vector<Extension>{ext}};
  ASSERT_TRUE(send(report).ok());
  (void)fetchCommands();  // the recorder's empty body is no policy
  ASSERT_TRUE(postRemovalEvent(encodeRemovalEvent(ext, "removed", "e1")).ok());
  ASSERT_TRUE(sendGoodbye().ok());

  auto got = server.requests();
  ASSERT_EQ(got.size(), 4u);
  std::string want[] = {
      test::wireRequest("POST", "/api/report", test::kTestKey, *encodeReport(report)),
      test::wireRequest("GET", "/api/commands", test::kTestKey),
      test::wireRequest("POST", "/api/removed", test::kTestKey, encodeRemovalEvent(ext, "removed", "e1")),
      test::wireRequest("POST", "/api/deregister", test::kTestKey, R"({"hostname":"TEST-PC"})"),
  };
  // Each names the agent, at a place of the client's choosing.
  const std::string agent = "\r\nUser-Agent: BrindlecapAgent/1.0.0\r\n";
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t at = got[i].find(agent);
    ASSERT_LT(at, got[i].find("\r\n\r\n")) << got[i];
    got[i].erase(at, agent.size() - 2);
    EXPECT_EQ(test::withoutClientHeaders(got[i], server.port()), want[i]);
  }
}

TEST(HttpContract, GivesStatusAndTheBodyOnlyWhenAsked) {
  for (bool readBody : {true, false}) {
    HttpRecorder server(HttpRecorder::answer(201, "abc"));
    auto r = http().perform(contractRequest(server.url("/x"), Connection::Own, readBody));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, readBody ? "abc" : "");
  }
}

TEST(HttpContract, FollowsNoRedirect) {
  HttpRecorder elsewhere;
  HttpRecorder server("HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url("/api/report") +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  for (Connection c : {Connection::Own, Connection::Shared}) {
    auto r = http().perform(contractRequest(server.url("/x"), c, true));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 302);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpContract, EndsAtTheHeadersWhenTheBodyIsNotWanted) {
  // The body announced never comes: only a wait for it could fail the exchange.
  HttpRecorder server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", HttpRecorder::Mode::Hold);
  for (Connection c : {Connection::Own, Connection::Shared}) {
    auto r = http().perform(contractRequest(server.url("/x"), c));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 200);
  }
}

TEST(HttpContract, TransportFailuresNameMethodAndURL) {
  std::string closed;
  {
    HttpRecorder gone;
    closed = gone.url("/api/report");
  }
  auto refused = http().perform(contractRequest(closed));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
  EXPECT_TRUE(refused.error().message().starts_with("Post \"" + closed + "\": cannot connect to the server ("))
      << refused.error().message();

  HttpRecorder silent("", HttpRecorder::Mode::Hold);
  HttpRequest get = contractRequest(silent.url("/api/commands"), Connection::Own, true);
  get.method = HttpMethod::Get;
  get.body.reset();
  get.timeLimit = 200ms;
  auto late = http().perform(get);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind(), ErrorKind::Timeout);
  EXPECT_TRUE(late.error().message().starts_with("Get \"" + silent.url("/api/commands") + "\": time limit exceeded ("))
      << late.error().message();
}

TEST(HttpContract, TheTimeLimitCoversTheWholeExchange) {
  // The answer comes a byte every kTricklePause, well inside any timer that restarts with each
  // packet or phase: all of it would take about 20 s. Only a limit on the whole exchange ends
  // the call at its limit.
  const std::string reply = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(64, 'p') + "\r\nContent-Length: 0\r\n\r\n";
  for (Connection c : {Connection::Own, Connection::Shared}) {
    HttpRecorder server(reply, HttpRecorder::Mode::Trickle);
    HttpRequest r = contractRequest(server.url("/api/report"), c, true);
    r.timeLimit = 1s;
    auto start = std::chrono::steady_clock::now();
    auto got = http().perform(r);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), ErrorKind::Timeout);
    EXPECT_TRUE(got.error().message().starts_with("Post \"" + server.url("/api/report") + "\": time limit exceeded ("))
        << got.error().message();
    EXPECT_EQ(server.requests().size(), 1u) << "the limit must have cut off the answer, not the connecting";
#ifdef _WIN32
    // WinHTTP has no such limit of its own: this is what the agent adds to it.
    EXPECT_LT(took, r.timeLimit + 3s);
#else
    (void)took;
#endif
  }
}

TEST(HttpContract, AnAnswerBodyOverTheCapIsAnError) {
  const std::string atCap(kMaxAnswerBytes, 'x');
  const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  const std::string announcedOver =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMaxAnswerBytes + 1) + "\r\n\r\n";
  struct Case {
    const char* what;
    std::string reply;
    HttpRecorder::Mode mode;
    bool readBody;
    bool ok;
  } cases[] = {
      {"announced, at the cap", HttpRecorder::answer(200, atCap), HttpRecorder::Mode::Answer, true, true},
      {"announced, a byte over", HttpRecorder::answer(200, atCap + "x"), HttpRecorder::Mode::Answer, true, false},
      {"unannounced, at the cap", unannounced + atCap, HttpRecorder::Mode::Answer, true, true},
      {"unannounced, a byte over", unannounced + atCap + "x", HttpRecorder::Mode::Answer, true, false},
      // The body never comes: only a check of the announced length, before reading, fails it in time.
      {"announced over, refused before reading", announcedOver, HttpRecorder::Mode::Hold, true, false},
      {"announced over, body not wanted", announcedOver, HttpRecorder::Mode::Hold, false, true},
  };
  for (const auto& k : cases) {
    HttpRecorder server(k.reply, k.mode);
    HttpRequest get = contractRequest(server.url("/api/commands"), Connection::Own, k.readBody);
    get.method = HttpMethod::Get;
    get.body.reset();
    auto r = http().perform(get);
    if (k.ok) {
      ASSERT_TRUE(r.ok()) << k.what << ": " << r.error().message();
      EXPECT_EQ(r->status, 200) << k.what;
      EXPECT_EQ(r->body.size(), k.readBody ? kMaxAnswerBytes : 0u) << k.what;
    } else {
      ASSERT_FALSE(r.ok()) << k.what;
      EXPECT_EQ(r.error().kind(), ErrorKind::Other) << k.what;
      EXPECT_TRUE(r.error().message().starts_with("Get \"" + server.url("/api/commands") + "\": answer too large ("))
          << k.what << ": " << r.error().message();
    }
  }
}

// The helper itself: a client that neither reads the rest of a large answer nor closes (what
// Wine's WinHTTP does once the agent gives up at the cap) must not keep the recorder's thread,
// and so the test, waiting. Destroying it closes the connection: the client reads what the
// buffers held, then the end.
TEST(HttpRecorder, EndsWhileAClientHoldsAnUnreadAnswer) {
  test::sockets::Library sockets;  // the client's socket comes before the recorder's
  test::sockets::Socket client = ::socket(AF_INET, SOCK_STREAM, 0);
  test::sockets::limitReceiveWait(client, 60);  // a recorder that never closes fails, not hangs
  {
    HttpRecorder server(HttpRecorder::answer(200, std::string(32u << 20, 'x')), HttpRecorder::Mode::Hold);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    a.sin_port = htons(static_cast<unsigned short>(server.port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char request[] = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(client, request, sizeof request - 1, 0), static_cast<int>(sizeof request - 1));
    char first;
    ASSERT_EQ(::recv(client, &first, 1, 0), 1);  // the recorder is sending: far more than fits in the buffers
  }
  std::size_t rest = 0;
  char buf[64 * 1024];
  int n;
  while ((n = ::recv(client, buf, sizeof buf, 0)) > 0) rest += static_cast<std::size_t>(n);
  EXPECT_EQ(n, 0) << "the connection was not closed";
  EXPECT_LT(rest, std::size_t{32u << 20});
  test::sockets::closeSocket(client);
}

TEST(HttpContract, OnlySharedRequestsTakeTheEnvironmentsProxy) {
  // On another address than the server's: Wine's WinHTTP sends a request through a proxy on the
  // server's own host name as if the proxy were the server (no absolute URL).
  HttpRecorder server, proxy(HttpRecorder::answer(200), HttpRecorder::Mode::Answer, "127.0.0.2");
  test::EnvHost env({{"HTTP_PROXY", proxy.url("")}});
  ScopedOverride<Host> scope(env);
  std::string url = server.url("/api/removed");

  ASSERT_TRUE(http().perform(contractRequest(url, Connection::Own)).ok());
  EXPECT_EQ(proxy.requests().size(), 0u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("POST /api/removed HTTP/1.1\r\n"));

  auto proxied = http().perform(contractRequest(url, Connection::Shared));
  ASSERT_TRUE(proxied.ok()) << proxied.error().message();
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("POST " + url + " HTTP/1.1\r\n")) << proxy.requests()[0];

  test::EnvHost bypass({{"http_proxy", proxy.url("")}, {"no_proxy", "127.0.0.1"}});
  ScopedOverride<Host> bypassScope(bypass);
  ASSERT_TRUE(http().perform(contractRequest(url, Connection::Shared)).ok());
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpContract, AProxysDemandForCredentialsIsAnsweredOnceAndOnlyWithTheMachines) {
  // The machine has no password to give: a proxy that takes Basic alone gets the first 407 as
  // the answer; one that takes Negotiate or NTLM is asked again at most once, with whatever the
  // machine's own account can show (nothing at all here: neither Wine nor this machine has one).
  struct Case {
    const char* schemes;
    std::size_t mostRequests;
  } cases[] = {
      {"Proxy-Authenticate: Basic realm=\"corp\"\r\n", 1},
      {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schemes);
    std::string demand =
        std::string("HTTP/1.1 407 X\r\n") + c.schemes + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    HttpRecorder server, proxy(demand, HttpRecorder::Mode::Answer, "127.0.0.2");
    test::EnvHost env({{"HTTP_PROXY", proxy.url("")}});
    ScopedOverride<Host> scope(env);
    auto r = http().perform(contractRequest(server.url("/api/removed"), Connection::Shared));
    if (r.ok()) EXPECT_EQ(r->status, 407);
    auto seen = proxy.requests();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_LE(seen.size(), c.mostRequests);
    for (const std::string& request : seen)
      EXPECT_EQ(ascii::lowerCopy(request).find("proxy-authorization: basic"), std::string::npos) << request;
    EXPECT_EQ(server.requests().size(), 0u);
  }
}

}  // namespace
}  // namespace bc::platform

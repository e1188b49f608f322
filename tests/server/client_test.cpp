#include "server/client.hpp"

#include <gtest/gtest.h>

#include "platform/net/http.hpp"
#include "platform/net/http_recorder.hpp"
#include "server/client_scope.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using platform::Connection;
using platform::HttpMethod;
using platform::HttpRequest;
using platform::HttpResponse;
using test::ClientScope;
using test::HttpRecorder;
using test::kTestKey;

Extension removedExtension() {
  Extension e;
  e.Hostname = "TEST-PC";
  e.Browser = "Edge";
  e.ExtID = "abcdefghijklmnopabcdefghijklmnop";
  e.Name = "Coupons & <More>";
  return e;
}

Report sampleReport() {
  Report r{"1.0.0", {1'700'000'000, 0}, "TEST-PC", "windows/amd64", "NT AUTHORITY\\SYSTEM", std::nullopt};
  r.Extensions = std::vector<Extension>{removedExtension()};
  return r;
}

// Records what the operations ask of the HTTP layer and answers from a script.
class RecordingHttp : public platform::Http {
 public:
  explicit RecordingHttp(Result<HttpResponse> answer) : answer_(std::move(answer)) {}
  Result<HttpResponse> perform(const HttpRequest& r) override {
    requests.push_back(r);
    return answer_;
  }
  std::vector<HttpRequest> requests;

 private:
  Result<HttpResponse> answer_;
};

// The real implementation with a short time limit, for a server that never answers.
class ShortLimit : public platform::Http {
 public:
  explicit ShortLimit(platform::Http& real) : real_(real) {}
  Result<HttpResponse> perform(const HttpRequest& r) override {
    HttpRequest shorter = r;
    shorter.timeLimit = 200ms;
    return real_.perform(shorter);
  }

 private:
  platform::Http& real_;
};

TEST(ServerClient, EachOperationAsksForItsRequest) {
  RecordingHttp fake(HttpResponse{200, "{}"});
  platform::ScopedOverride<platform::Http> scope(fake);
  ClientScope client("https://console.example:8443/api/report?org=1");
  ASSERT_TRUE(send(sampleReport()).ok());
  ASSERT_TRUE(fetchCommands().ok());
  ASSERT_TRUE(postRemovalEvent(encodeRemovalEvent(removedExtension(), "failed", "e1")).ok());
  ASSERT_TRUE(sendGoodbye().ok());

  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers json{{"Content-Type", "application/json"}, {"X-API-Key", kTestKey}};
  struct Want {
    HttpMethod method;
    const char* url;
    Headers headers;
    std::optional<std::string> body;
    std::chrono::milliseconds limit;
    Connection connection;
    bool readBody;
  } want[] = {
      {HttpMethod::Post, "https://console.example:8443/api/report?org=1", json, *encodeReport(sampleReport()), 30s,
       Connection::Own, false},
      {HttpMethod::Get,
       "https://console.example:8443/api/commands?org=1",
       {{"X-API-Key", kTestKey}},
       std::nullopt,
       15s,
       Connection::Own,
       true},
      {HttpMethod::Post, "https://console.example:8443/api/removed?org=1", json,
       encodeRemovalEvent(removedExtension(), "failed", "e1"), 15s, Connection::Shared, false},
      {HttpMethod::Post, "https://console.example:8443/api/deregister?org=1", json,
       std::string(R"({"hostname":"TEST-PC"})"), 10s, Connection::Shared, false},
  };
  ASSERT_EQ(fake.requests.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const HttpRequest& got = fake.requests[i];
    SCOPED_TRACE(want[i].url);
    EXPECT_EQ(got.method, want[i].method);
    EXPECT_EQ(got.url.text, want[i].url);
    EXPECT_EQ(got.headers, want[i].headers);
    EXPECT_EQ(got.body, want[i].body);
    EXPECT_EQ(got.timeLimit, want[i].limit);
    EXPECT_EQ(got.connection, want[i].connection);
    EXPECT_EQ(got.readBody, want[i].readBody);
    EXPECT_EQ(got.userAgent, "BrindlecapAgent/1.0.0");
  }
}

TEST(ServerClient, ReportSucceedsOnlyWithStatus200) {
  for (int status : {200, 201, 204, 407, 500}) {
    HttpRecorder server(HttpRecorder::answer(status, "ignored"));
    ClientScope client(server.url("/api/report"));
    auto r = send(sampleReport());
    if (status == 200) {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      // A 407 comes from a proxy, which wants credentials: the server never saw the report.
      EXPECT_EQ(r.error().message(),
                status == 407 ? "proxy authentication required (status 407) on the way to " + server.url("/api/report")
                              : "server returned " + std::to_string(status) + " from " + server.url("/api/report"));
    }
  }
}

TEST(ServerClient, ReadsThePolicyOnlyFromSuccessfulAnswers) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // the error message's beginning; null: a policy
  } cases[] = {
      {200, "{}", nullptr},
      {401, "{}", "server returned 401"},
      {500, R"({"blocked":[{"ext_id":"x"}]})", "server returned 500"},
      {302, "", "server returned 302"},
      {200, "", "unexpected end of JSON input"},
      {200, "<html><body>Bad gateway</body></html>", "invalid JSON: "},
      {200, R"({"blocked":"x"})", R"(json: cannot unmarshal string into field "blocked")"},
      {200, R"({"Blocked":[{"ext_id":"x","reason":"r"}],"version":2,"extra":{"a":[1]}})", nullptr},
      {200, R"({"policy_mode":"allowlist"} trailing <html>)", nullptr},
      {204, "", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpRecorder server(HttpRecorder::answer(c.status, c.body));
    ClientScope client(server.url("/api/report"));
    auto policy = fetchCommands();
    if (!c.error) {
      EXPECT_TRUE(policy.ok()) << policy.error().message();
    } else {
      ASSERT_FALSE(policy.ok());
      EXPECT_TRUE(policy.error().message().starts_with(c.error)) << policy.error().message();
    }
  }
}

TEST(ServerClient, PolicyMembersAreMatchedWithoutRegardToCase) {
  HttpRecorder server(
      HttpRecorder::answer(200, R"({"Blocked":[{"ext_id":"x","reason":"r"}],"POLICY_MODE":"allowlist"})"));
  ClientScope client(server.url("/api/report"));
  auto policy = fetchCommands();
  ASSERT_TRUE(policy.ok()) << policy.error().message();
  ASSERT_TRUE(policy->Blocked.has_value());
  ASSERT_EQ(policy->Blocked->size(), 1u);
  EXPECT_EQ((*policy->Blocked)[0].ExtID, "x");
  EXPECT_EQ(policy->PolicyMode, "allowlist");
}

TEST(ServerClient, GoodbyeLogsTheStatusOrTheFailure) {
  for (int status : {200, 204, 401, 500}) {
    HttpRecorder server(HttpRecorder::answer(status));
    ClientScope client(server.url("/api/report"));
    Result<void> r = sendGoodbye();
    // Taken only with a 2xx: "--uninstall" says so in its exit status.
    EXPECT_EQ(r ? std::string() : r.error().message(),
              status < 300 ? std::string()
                           : "server returned " + std::to_string(status) + " from " + server.url("/api/deregister"));
    EXPECT_EQ(client.logLines(),
              std::vector<std::string>{"Goodbye sent to server (status " + std::to_string(status) + ")"});
  }

  std::string closed;
  {
    HttpRecorder gone;
    closed = gone.url("/api/report");
  }
  ClientScope client(closed);
  Result<void> r = sendGoodbye();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().find("cannot connect to the server") != std::string::npos) << r.error().message();
  auto lines = client.logLines();
  ASSERT_EQ(lines.size(), 1u);
  std::string deregister = closed.substr(0, closed.size() - 6) + "deregister";
  EXPECT_TRUE(lines[0].starts_with("Goodbye send failed: Post \"" + deregister + "\": cannot connect to the server"))
      << lines[0];
}

TEST(ServerClient, AnUnusableURLIsReturnedOrLoggedAsTheOperationSays) {
  RecordingHttp fake(HttpResponse{200, ""});
  platform::ScopedOverride<platform::Http> scope(fake);
  ClientScope client("console.example/api/report");
  EXPECT_EQ(send(sampleReport()).error().message(), R"(parse "console.example/api/report": missing protocol scheme)");
  EXPECT_EQ(fetchCommands().error().message(), R"(parse "console.example/api/commands": missing protocol scheme)");
  EXPECT_EQ(postRemovalEvent(encodeRemovalEvent(removedExtension(), "removed", "e1")).error().message(),
            R"(parse "console.example/api/removed": missing protocol scheme)");
  EXPECT_EQ(sendGoodbye().error().message(), R"(parse "console.example/api/deregister": missing protocol scheme)");
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_TRUE(client.logLines().empty());
}

// A removal event counts as taken only on a 2xx answer: anything else leaves it in the outbox.
TEST(ServerClient, RemovalEventIsAcceptedOnlyWithASuccessStatus) {
  struct Case {
    int status;
    const char* error;  // empty: accepted
  } cases[] = {{200, ""},
               {204, ""},
               {302, "server returned 302 from "},
               {401, "server returned 401 from "},
               {500, "server returned 500 from "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpRecorder server(HttpRecorder::answer(c.status));
    ClientScope client(server.url("/api/report"));
    Result<void> r = postRemovalEvent(encodeRemovalEvent(removedExtension(), "removed", "e1"));
    EXPECT_EQ(r ? std::string() : r.error().message(), *c.error ? c.error + server.url("/api/removed") : "");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(client.logLines().empty());
  }
}

TEST(ServerClient, AServerThatNeverAnswersFailsAtTheTimeLimit) {
  HttpRecorder silent("", HttpRecorder::Mode::Hold);
  ShortLimit shortLimit(platform::http());
  platform::ScopedOverride<platform::Http> scope(shortLimit);
  ClientScope client(silent.url("/api/report"));
  auto policy = fetchCommands();
  ASSERT_FALSE(policy.ok());
  EXPECT_EQ(policy.error().kind(), ErrorKind::Timeout);
  EXPECT_TRUE(policy.error().message().starts_with("Get \"" + silent.url("/api/commands") + "\": time limit exceeded"));
  auto report = send(sampleReport());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().kind(), ErrorKind::Timeout);
}

TEST(ServerClient, TheKeyAppearsInNoMessage) {
  std::vector<std::string> texts;
  {
    HttpRecorder silent("", HttpRecorder::Mode::Hold);
    ShortLimit shortLimit(platform::http());
    platform::ScopedOverride<platform::Http> scope(shortLimit);
    ClientScope client(silent.url("/api/report"));
    texts.push_back(fetchCommands().error().message());
    texts.push_back(send(sampleReport()).error().message());
    texts.push_back(sendGoodbye().error().message());
    for (auto& l : client.logLines()) texts.push_back(l);
  }
  for (const char* url : {"http://127.0.0.1:1/api/report", "bad url/api/report"}) {
    ClientScope client(url);
    texts.push_back(send(sampleReport()).error().message());
    texts.push_back(fetchCommands().error().message());
    texts.push_back(postRemovalEvent(encodeRemovalEvent(removedExtension(), "removed", "e1")).error().message());
    texts.push_back(sendGoodbye().error().message());
    for (auto& l : client.logLines()) texts.push_back(l);
  }
  ASSERT_EQ(texts.size(), 13u);
  for (const std::string& t : texts) EXPECT_EQ(t.find(kTestKey), std::string::npos) << t;
}

// A refusal names the server that answered so (a URL with a password in it is never used at all:
// its parse error shows the password as ***), whether the server or a proxy on the way refused.
TEST(ServerClient, RefusalsNameTheServer) {
  struct Case {
    int status;
    const char* report;    // the report's error
    const char* commands;  // the policy fetch's error
  } cases[] = {
      {500, "server returned 500 from https://mgmt.test:8443/api/report",
       "server returned 500 from https://mgmt.test:8443/api/commands"},
      {407, "proxy authentication required (status 407) on the way to https://mgmt.test:8443/api/report",
       "proxy authentication required (status 407) on the way to https://mgmt.test:8443/api/commands"},
  };
  for (const Case& c : cases) {
    RecordingHttp fake(HttpResponse{c.status, ""});
    platform::ScopedOverride<platform::Http> scope(fake);
    ClientScope client("https://mgmt.test:8443/api/report");
    EXPECT_EQ(send(sampleReport()).error().message(), c.report);
    EXPECT_EQ(fetchCommands().error().message(), c.commands);
  }
  RecordingHttp fake(HttpResponse{200, ""});
  platform::ScopedOverride<platform::Http> scope(fake);
  ClientScope client("http://ann:s3cretpw@mgmt.test/api/report");
  EXPECT_EQ(send(sampleReport()).error().message(),
            R"(parse "http://***@mgmt.test/api/report": user information in the URL is not supported)");
  EXPECT_TRUE(fake.requests.empty());
}

}  // namespace
}  // namespace bc

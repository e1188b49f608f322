// WinHTTP over HTTPS to servers that tests/e2e/https_e2e.sh starts natively (openssl s_server)
// with certificates it makes: a test certificate authority, added here to the prefix's
// LocalMachine Root store, signs the certificate of "localhost" and of a wrong name; a third
// server shows a self-signed certificate. Outside that script these tests have no servers and skip.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/net/http.hpp"
#include "server/client.hpp"
#include "server/client_scope.hpp"

namespace bc::platform {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class WinHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("BC_TLS_CA").empty()) GTEST_SKIP() << "needs the servers of tests/e2e/https_e2e.sh";
    std::ifstream in(env("BC_TLS_CA"), std::ios::binary);
    std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty()) << env("BC_TLS_CA");
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    ASSERT_NE(root, nullptr);
    BOOL added =
        CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    ASSERT_TRUE(added) << GetLastError();
  }

  static std::string url(const char* portVariable, const char* path) {
    return "https://localhost:" + env(portVariable) + path;
  }

  static Result<HttpResponse> get(const std::string& u, Connection c) {
    HttpRequest r;
    r.url = *parseUrl(u);
    r.timeLimit = 10s;
    r.connection = c;
    r.readBody = true;
    return http().perform(r);
  }
};

TEST_F(WinHttps, TrustsACertificateFromTheSystemStore) {
  test::ClientScope client(url("BC_TLS_GOOD_PORT", "/api/report"));
  auto policy = fetchCommands();
  ASSERT_TRUE(policy.ok()) << policy.error().message();
  EXPECT_EQ(policy->OrgName, "TLS Test Org");

  auto shared = get(url("BC_TLS_GOOD_PORT", "/api/commands"), Connection::Shared);
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  EXPECT_EQ(shared->status, 200);
  EXPECT_NE(shared->body.find("TLS Test Org"), std::string::npos);
}

TEST_F(WinHttps, RefusesAnUntrustedCertificateOrAnotherName) {
  for (const char* port : {"BC_TLS_SELF_SIGNED_PORT", "BC_TLS_WRONG_NAME_PORT"}) {
    for (Connection c : {Connection::Own, Connection::Shared}) {
      std::string u = url(port, "/api/commands");
      auto r = get(u, c);
      ASSERT_FALSE(r.ok()) << u;
      EXPECT_TRUE(
          r.error().message().starts_with("Get \"" + u + "\": TLS handshake or certificate verification failed ("))
          << r.error().message();
    }
  }
}

}  // namespace
}  // namespace bc::platform

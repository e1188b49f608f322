// devserver: a small management server for the demo and the end-to-end tests, on 127.0.0.1.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "routes.hpp"

namespace {

// Used for the lookup and in the error for a missing key; the usage text spells the name out
// itself, so a change has to be made in both places.
constexpr const char* kKeyVariable = "BRINDLECAP_DEVSERVER_KEY";

constexpr const char* kUsage =
    "Usage: devserver [--port N] [--data DIR] [--policy FILE] [--key KEY]\n"
    "\n"
    "A development management server for the Brindlecap agent, listening on 127.0.0.1.\n"
    "  --port N       port to listen on (default 8080); 0 picks a free one\n"
    "  --data DIR     where reports, removal events and goodbyes are kept (default ./devserver-data)\n"
    "  --policy FILE  the policy answered to GET /api/commands, read at every request\n"
    "                 (default DIR/policy.json; a missing file answers {})\n"
    "  --key KEY      the API key every request must carry in X-API-Key. Other users of this\n"
    "                 machine can see a command line: outside a throw-away test, set the key in\n"
    "                 the environment variable BRINDLECAP_DEVSERVER_KEY instead.\n"
    "\n"
    "The first line printed is \"listening on 127.0.0.1:PORT\"; then one line per request:\n"
    "method, path, status and request body size; before a report's line, one line per extension:\n"
    "user, browser, channel, profile folder and name: ID, name, version, enabled or disabled,\n"
    "disable reasons, install type, from the web store or not, installed and updated times.\n";

// An empty `policy` or `key` means "not given" and is settled only after all the arguments are
// read.
struct Options {
  int port = 8080;
  std::string data = "devserver-data";
  std::string policy;
  std::string key;
};

// Returns 2 for main to pass on, which keeps a wrong command line apart from the 1 of a server
// that could not listen.
int usageError(const std::string& why) {
  std::cerr << "devserver: " << why << "\n\n" << kUsage;
  return 2;
}

}  // namespace

// The environment is read before the arguments, so --key wins over the variable. Then the store,
// the routes and the port are set up in turn, and the call that serves requests blocks until the
// server stops.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  if (const char* k = std::getenv(kKeyVariable)) o.key = k;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Each option other than help takes a value, and this is checked before the option's name: a
    // lone "--foo" is reported as missing its value, "--foo x" as unknown.
    if (i + 1 >= args.size()) return usageError("missing value for " + a);
    const std::string& value = args[++i];
    if (a == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      // `*end` refuses trailing text such as "80x". Empty text needs its own test, since strtol
      // turns it into 0, which would mean "pick a free port". A number too large for long comes
      // back as the largest long and fails the range check.
      if (value.empty() || *end || port < 0 || port > 65535) return usageError("invalid port: " + value);
      o.port = static_cast<int>(port);
    } else if (a == "--data") {
      o.data = value;
    } else if (a == "--policy") {
      o.policy = value;
    } else if (a == "--key") {
      o.key = value;
    } else {
      return usageError("unknown option " + a);
    }
  }
  // An empty key can't be let through: a request without the header yields empty text, which would
  // compare equal to it.
  if (o.key.empty()) return usageError(std::string("no API key: give --key or set ") + kKeyVariable);
  // Worked out after the loop, so --data counts wherever it stands: "--data d" alone gives
  // d/policy.json.
  if (o.policy.empty()) o.policy = (std::filesystem::path(o.data) / "policy.json").string();

  devserver::Store store(o.data, o.policy);
  httplib::Server server;
  // The server handles requests on several threads; the lock keeps each printed line whole.
  std::mutex out;
  devserver::addRoutes(server, store, o.key, [&out](std::string_view line) {
    std::lock_guard lock(out);
    std::cout << line << std::endl;
  });
  // Both ways of binding end in one number, the port or -1. Binding is separate from listening so
  // that a port picked by the system is known before it is announced.
  int port =
      o.port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", o.port) ? o.port : -1);
  if (port < 0) {
    std::cerr << "devserver: cannot listen on 127.0.0.1:" << o.port << "\n";
    return 1;
  }
  // Flushed at once, so a program reading this through a pipe gets the port before the next call
  // blocks.
  std::cout << "listening on 127.0.0.1:" << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}

/*
 * Answers host name, account name and environment lookups from fixed values, so code that asks the
 * host sees the same machine on every run.
 */
#pragma once
// Fakes for the HTTP tests: a host whose environment is a table.
#include <map>
#include <string>

#include "platform/host.hpp"

namespace bc::test {

class EnvHost : public platform::Host {
 public:
  explicit EnvHost(std::map<std::string, std::string> env, std::string hostname = "TEST-PC")
      : env_(std::move(env)), hostname_(std::move(hostname)) {}
  std::string hostname() override { return hostname_; }
  Result<std::string> accountName() override { return std::string("tester"); }
  std::optional<std::string> env(std::string_view name) override {
    auto it = env_.find(std::string(name));
    // An unset variable gives nullopt, while one set to "" gives an empty string.
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> env_;
  std::string hostname_;
};

}  // namespace bc::test

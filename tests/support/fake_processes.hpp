#pragma once
// A machine's running processes for the tests, in place of the real list while it lives: the
// test lays out which processes run; ending one takes it off, unless the test says it survives.
// Every end is recorded. Safe to call from tasks.
#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "platform/override.hpp"
#include "platform/process/process_list.hpp"

namespace bc::test {

class FakeProcesses : public platform::ProcessList {
 public:
  FakeProcesses() : scope_(*this) {}

  // Called at each look at the list, before it is answered (a process may start there).
  std::function<void(FakeProcesses&)> onFind;

  platform::ProcessRecord add(std::uint32_t pid, std::uint32_t session, std::string path, std::string user) {
    std::lock_guard lock(mu_);
    platform::ProcessRecord p{pid, 1000 + pid, session, std::move(path), std::move(user)};
    running_.push_back(p);
    return p;
  }
  void survive(std::uint32_t pid) {
    std::lock_guard lock(mu_);
    survivors_.insert(pid);
  }
  std::vector<std::uint32_t> ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

  std::vector<platform::ProcessRecord> find(std::string_view image) override {
    if (onFind) onFind(*this);
    std::lock_guard lock(mu_);
    std::vector<platform::ProcessRecord> out;
    for (const auto& p : running_) {
      std::string name = p.path.substr(p.path.find_last_of("\\/") + 1);
      if (ascii::equalFold(name, image)) out.push_back(p);
    }
    return out;
  }
  bool running(const platform::ProcessRecord& p) override {
    std::lock_guard lock(mu_);
    return std::find(running_.begin(), running_.end(), p) != running_.end();
  }
  Result<void> end(const platform::ProcessRecord& p) override {
    std::lock_guard lock(mu_);
    ended_.push_back(p.pid);
    auto it = std::find(running_.begin(), running_.end(), p);
    if (it == running_.end()) return Error("process " + std::to_string(p.pid) + " is no longer running");
    if (!survivors_.contains(p.pid)) running_.erase(it);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::vector<platform::ProcessRecord> running_;
  std::set<std::uint32_t> survivors_;
  std::vector<std::uint32_t> ended_;
  platform::ScopedOverride<platform::ProcessList> scope_;
};

}  // namespace bc::test

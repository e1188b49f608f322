#pragma once
// The log's lines captured while the object lives: each message without the date, time and
// source prefix and without its line end. State lines start afresh, as in a new process.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace bc::test {

class LogCapture {
 public:
  LogCapture() {
    log::forgetStates();
    log::setSink([this](std::string_view line) {
      std::string_view message = line.substr(line.find(": ", line.find(".cpp:")) + 2);
      if (message.ends_with('\n')) message.remove_suffix(1);
      std::lock_guard lock(mu_);
      lines_.emplace_back(message);
    });
  }
  ~LogCapture() { log::setSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines so far, forgotten.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace bc::test

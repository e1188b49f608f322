#pragma once
// A program runner that runs nothing, in place of the real one while it lives: it records each
// call (with the virtual time it was made) and answers as the test says. Safe to call from tasks.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/override.hpp"
#include "platform/process/programs.hpp"

namespace bc::test {

class RecordingPrograms : public platform::Programs {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    bool waited;                               // run, not start
    bool captured;                             // standard output asked for
    std::chrono::system_clock::time_point at;  // platform::clock().now() when called
    std::chrono::milliseconds limit{};         // how long a waited call may take
  };
  // The answer to a waited call; by default exit status 0 and no output.
  using Answer = std::function<Result<platform::ProgramExit>(const Call&)>;

  RecordingPrograms() : scope_(*this) {}
  explicit RecordingPrograms(Answer answer) : answer_(std::move(answer)), scope_(*this) {}

  Result<platform::ProgramExit> run(std::string_view program, const std::vector<std::string>& args,
                                    platform::Output output, std::chrono::milliseconds limit) override;
  Result<void> start(std::string_view program, const std::vector<std::string>& args) override;

  std::vector<Call> calls() const;
  // Each call as one line: the program and its arguments, each argument in brackets.
  std::vector<std::string> lines() const;

 private:
  Call record(std::string_view program, const std::vector<std::string>& args, bool waited, bool captured,
              std::chrono::milliseconds limit = {});

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  Answer answer_;
  platform::ScopedOverride<platform::Programs> scope_;
};

}  // namespace bc::test

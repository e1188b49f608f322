/*
 * Records each program call under a lock before answering it, so a test can look at the calls
 * afterwards or from within its answer. Both run and start go through record, but only run asks
 * the test for an answer.
 */
#include "support/recording_programs.hpp"

#include "platform/clock.hpp"

namespace bc::test {

RecordingPrograms::Call RecordingPrograms::record(std::string_view program, const std::vector<std::string>& args,
                                                  bool waited, bool captured, std::chrono::milliseconds limit) {
  Call call{std::string(program), args, waited, captured, platform::clock().now(), limit};
  std::lock_guard lock(mu_);
  calls_.push_back(call);
  return call;
}

Result<platform::ProgramExit> RecordingPrograms::run(std::string_view program, const std::vector<std::string>& args,
                                                     platform::Output output, std::chrono::milliseconds limit) {
  Call call = record(program, args, true, output == platform::Output::Capture, limit);
  // The lock is already released and the call is a copy, so the answer may itself use calls() or
  // run another program.
  if (answer_) return answer_(call);
  return platform::ProgramExit{};
}

Result<void> RecordingPrograms::start(std::string_view program, const std::vector<std::string>& args) {
  record(program, args, false, false);
  return {};
}

std::vector<RecordingPrograms::Call> RecordingPrograms::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> RecordingPrograms::lines() const {
  std::vector<std::string> out;
  // Works on the copy from calls(), which takes the lock; holding it here too would deadlock.
  for (const Call& c : calls()) {
    std::string line = c.program;
    for (const auto& a : c.args) line += " [" + a + "]";
    out.push_back(line);
  }
  return out;
}

}  // namespace bc::test

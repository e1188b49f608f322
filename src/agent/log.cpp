/*
 * Builds each log line from a shortened file name, the local time and the message, then hands it
 * to the sink, or to standard error when none is set. One mutex guards both the sink and the
 * output.
 */
#include "agent/log.hpp"

#include <ctime>
#include <mutex>
#include <string>

#include "platform/clock.hpp"
#include "platform/console.hpp"

namespace bc::log {
namespace {

std::mutex mu;
Sink sink;

std::tm localTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace

void setSink(Sink s) {
  std::lock_guard lock(mu);
  sink = std::move(s);
}

void write(std::string_view file, int line, std::string_view message) {
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::tm tm = localTime(std::chrono::system_clock::to_time_t(platform::clock().now()));
  std::string text = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: {}", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, file, line, message);
  if (message.empty() || message.back() != '\n') text.push_back('\n');
  // The sink runs with mu held, so it must not log or call setSink: the mutex is not recursive.
  std::lock_guard lock(mu);
  if (sink)
    sink(text);
  else
    platform::write(platform::Stream::Err, text);
}

}  // namespace bc::log

#include "base/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace bc::log {
namespace {

std::mutex mu;
Sink sink;
Now now;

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

void setNow(Now n) {
  std::lock_guard lock(mu);
  now = std::move(n);
}

void write(std::string_view file, int line, std::string_view message) {
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::unique_lock lock(mu);
  auto t = now ? now() : std::chrono::system_clock::now();
  std::tm tm = localTime(std::chrono::system_clock::to_time_t(t));
  std::string text = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: {}", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, file, line, message);
  if (message.empty() || message.back() != '\n') text.push_back('\n');
  if (sink)
    sink(text);
  else
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace bc::log

#include "base/log.hpp"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/utf8.hpp"

namespace bc::log {
namespace {

std::mutex mu;
Sink sink;
Now now;

// The state lines said so far: about one per blocked ID and browser, so the bound is far above
// any real policy (and a few MB at most).
constexpr std::size_t kStatesKept = 50'000;
std::mutex statesMu;
std::unordered_set<std::string> statesSaid;

std::tm localTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

// Whether `cp` reorders or breaks the text shown around it: the bidirectional marks, embeddings,
// overrides and isolates, and the line and paragraph separators.
bool reorders(char32_t cp) {
  return cp == 0x061C || (cp >= 0x200E && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Messages carry outside text (extension names, IDs, paths, server answers), so every control
// character is written visibly: a line break or an escape sequence in a name can neither start a
// line of its own nor drive the terminal that shows the log, and a bidirectional override cannot
// make a line read as another. C1 controls, those characters and bytes that are not UTF-8 go out
// as "\xNN" per byte too; other UTF-8 stays as it is. A final line feed is the line's own end and
// stays. A message longer than kMaxMessageBytes is cut, and says so.
std::string visible(std::string_view message) {
  if (message.ends_with('\n')) message.remove_suffix(1);
  const bool cut = message.size() > kMaxMessageBytes;
  if (cut) message = message.substr(0, kMaxMessageBytes);
  std::string out;
  out.reserve(message.size() + 1);
  for (std::size_t i = 0; i < message.size();) {
    char32_t cp = 0;
    std::size_t n = utf8::decode(message, i, cp);
    bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || reorders(cp);
    if (n == 0) n = 1;
    if (!control) {
      out.append(message, i, n);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else {
      for (std::size_t k = i; k < i + n; ++k)
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(message[k]));
    }
    i += n;
  }
  if (cut) out += " [cut]";
  out.push_back('\n');
  return out;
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
  std::string text = visible(message);
  std::unique_lock lock(mu);
  auto t = now ? now() : std::chrono::system_clock::now();
  std::tm tm = localTime(std::chrono::system_clock::to_time_t(t));
  text.insert(0, fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: ", tm.tm_year + 1900, tm.tm_mon + 1,
                             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, file, line));
  if (sink)
    sink(text);
  else
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void writeState(std::string_view file, int line, bool changed, std::string_view message) {
  {
    std::lock_guard lock(statesMu);
    if (statesSaid.size() >= kStatesKept) statesSaid.clear();
    bool fresh = statesSaid.emplace(message.substr(0, kMaxMessageBytes)).second;
    if (!fresh && !changed) return;
  }
  write(file, line, message);
}

void forgetStates() {
  std::lock_guard lock(statesMu);
  statesSaid.clear();
}

}  // namespace bc::log

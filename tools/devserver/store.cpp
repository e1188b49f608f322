/*
 * Turns reports and events into files, with one mutex around the writes because requests arrive on
 * several threads. A report is written twice, first under the next free number and then as the
 * host's latest. Events are appended to a file for their kind. A failed write throws, which the
 * caller has to turn into an answer.
 */
#include "store.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace devserver {
namespace fs = std::filesystem;

namespace {

// Writes beside the target and renames over it, so a reader finds the old content or the complete
// new one. A failed flush throws before the rename and leaves the target alone. The inner block
// closes the stream first, as Windows may refuse to rename an open file.
void writeFile(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

}  // namespace

std::string folderName(std::string_view hostname) {
  std::string name;
  for (char c : hostname.substr(0, 64)) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
  }
  // "../pc" has become ".._pc" by now and ends as "_.._pc"; an empty name ends as "_".
  if (name.empty() || name.front() == '.') name.insert(0, "_");
  return name;
}

Store::Store(fs::path data, fs::path policy) : data_(std::move(data)), policy_(std::move(policy)) {
  // Also creates the data folder itself, which the event files need.
  fs::create_directories(data_ / "reports");
}

fs::path Store::saveReport(const nlohmann::ordered_json& report, std::string_view bytes) {
  auto host = report.find("hostname");
  std::string hostname = host != report.end() && host->is_string() ? host->get<std::string>() : "";

  // Held from the search for a number to the last write; otherwise two reports from one host could
  // pick the same number.
  std::lock_guard lock(mu_);
  fs::path dir = data_ / "reports" / folderName(hostname);
  fs::create_directories(dir);
  // Takes the first gap, not the highest number plus one: with 000001 and 000003 present, the next
  // is 000002.
  int next = 1;
  while (fs::exists(dir / fmt::format("{:06}.json", next))) ++next;
  fs::path numbered = dir / fmt::format("{:06}.json", next);
  writeFile(numbered, bytes);
  writeFile(dir / "latest.json", bytes);
  return numbered;
}

void Store::appendRemoval(const nlohmann::ordered_json& event) { appendLine(data_ / "removed.jsonl", event); }
void Store::appendGoodbye(const nlohmann::ordered_json& goodbye) { appendLine(data_ / "deregistered.jsonl", goodbye); }

void Store::appendLine(const fs::path& file, const nlohmann::ordered_json& value) {
  std::lock_guard lock(mu_);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  // dump() escapes line breaks inside strings, so each event stays on one line.
  out << value.dump() << '\n';
  if (!out.flush()) throw std::runtime_error("cannot append to " + file.string());
}

std::string Store::policy() const {
  std::ifstream in(policy_, std::ios::binary);
  // Only a file that can't be opened gives "{}"; an empty one gives empty text.
  if (!in) return "{}";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace devserver

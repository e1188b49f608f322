#pragma once
// What the development server keeps, as files under its data folder:
//   reports/<host>/latest.json and reports/<host>/000001.json, 000002.json, ... (each report)
//   removed.jsonl, deregistered.jsonl (one JSON object a line)
// and the policy it answers, read from its file at each request. Reports are kept byte for byte
// as they arrived; events are written compact, members in the order they came.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devserver {

// A host name as a single folder name: only letters, digits, '-', '_' and '.', never "." or
// ".." or a hidden name, never empty, at most 64 characters. Whatever an agent sends, the
// folder stays under reports/.
std::string folderName(std::string_view hostname);

class Store {
 public:
  Store(std::filesystem::path data, std::filesystem::path policy);

  // Keeps the report's bytes under its "hostname"; returns the path of the numbered copy.
  std::filesystem::path saveReport(const nlohmann::ordered_json& report, std::string_view bytes);
  void appendRemoval(const nlohmann::ordered_json& event);
  void appendGoodbye(const nlohmann::ordered_json& goodbye);
  // The policy file's text, or "{}" when there is none.
  std::string policy() const;

 private:
  void appendLine(const std::filesystem::path& file, const nlohmann::ordered_json& value);

  std::filesystem::path data_, policy_;
  std::mutex mu_;
};

}  // namespace devserver

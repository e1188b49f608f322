#include "policy/added_entries.hpp"

#include "base/log.hpp"
#include "config/paths.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"
#include "platform/fs/files.hpp"

namespace bc {

std::filesystem::path AddedEntries::file() { return paths::dataDir() / "policy-entries.json"; }
std::filesystem::path AddedEntries::copyFile() { return paths::dataDir() / "policy-entries.copy.json"; }

AddedEntries AddedEntries::load() {
  AddedEntries record;
  // The record decides which registry entries the agent deletes: it is read only from the
  // agent's own folder (readAgentFile opens it without following a link a user put in its place).
  // Only a record that is not there is an empty one: a folder or file that cannot be read (held
  // open by another program, say) may still name entries, so it is never written over.
  Result<std::string> text = platform::readAgentFile(file());
  if (!text) {
    if (text.error().kind() == ErrorKind::NotFound) return record;
    BC_LOG_STATE(false, "registry: cannot read {}, so it is not written this time: {}", platform::pathToUtf8(file()),
                 text.error().message());
    record.writable_ = false;
    return record;
  }
  Result<AddedEntries> parsed = parse(*text);
  if (parsed) {
    record.keys_ = std::move(parsed->keys_);
  } else {
    // The copy written beside it at each save names the same entries, unless that write failed.
    Result<std::string> copyText = platform::readAgentFile(copyFile());
    Result<AddedEntries> copy = copyText ? parse(*copyText) : Result<AddedEntries>(copyText.error());
    if (copy) {
      record.keys_ = std::move(copy->keys_);
      BC_LOG("registry: {} is not a record of added policy entries ({}); recovered from {}",
             platform::pathToUtf8(file()), parsed.error().message(), platform::pathToUtf8(copyFile()));
    } else {
      BC_LOG(
          "registry: {} is not a record of added policy entries ({}), nor is {} ({}): the entries the agent "
          "added earlier can no longer be told from anyone else's and stay in the browsers' lists until deleted "
          "by hand",
          platform::pathToUtf8(file()), parsed.error().message(), platform::pathToUtf8(copyFile()),
          copy.error().message());
    }
  }
  record.read_ = std::move(*text);
  return record;
}

Result<AddedEntries> AddedEntries::parse(std::string_view text) {
  Result<json::Document> doc = json::parse(std::string(text));
  if (!doc) return doc.error();
  json::Node root = doc->root();
  if (!root.isObject()) return Error("not a JSON object");
  // Filled locally and returned only at the end, so one bad entry rejects the whole text rather
  // than giving half a record.
  AddedEntries record;
  for (json::Node::Member key : root) {
    if (!key.value.isObject()) return Error("the entries of a key are not an object");
    AddedValues& values = record.keys_[std::string(key.key.string())];
    for (json::Node::Member value : key.value) {
      if (!value.value.isString()) return Error("an entry is not a string");
      values[std::string(value.key.string())] = value.value.string();
    }
  }
  return record;
}

std::string AddedEntries::encode() const {
  json::Writer w("  ");
  w.beginObject();
  for (const auto& [keyPath, values] : keys_) {
    // of creates an empty map for a key merely asked about; such keys are left out of the text.
    if (values.empty()) continue;
    w.key(keyPath).beginObject();
    for (const auto& [name, entry] : values) w.key(name).string(entry);
    w.endObject();
  }
  w.endObject();
  return std::move(w.finish().value());  // strings only: writing them cannot fail
}

AddedValues& AddedEntries::of(std::string_view keyPath) {
  auto it = keys_.find(keyPath);
  if (it == keys_.end()) it = keys_.emplace(std::string(keyPath), AddedValues()).first;
  return it->second;
}

void AddedEntries::save() const {
  if (!writable_) return;
  std::string text = encode();
  bool nothing = true;
  for (const auto& [keyPath, values] : keys_) nothing = nothing && values.empty();
  if (read_ ? *read_ == text : nothing) return;
  Result<void> r = platform::prepareAgentDirectory(paths::dataDir());
  if (r) r = platform::writeFileAtomic(file(), text, platform::FileAccess::OwnerOnly);
  if (!r) {
    BC_LOG("registry: failed to write {}: {}", platform::pathToUtf8(file()), r.error().message());
    return;
  }
  if (Result<void> copy = platform::writeFileAtomic(copyFile(), text, platform::FileAccess::OwnerOnly); !copy)
    BC_LOG("registry: failed to write {}: {}", platform::pathToUtf8(copyFile()), copy.error().message());
}

}  // namespace bc

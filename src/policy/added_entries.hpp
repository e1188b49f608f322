#pragma once
// The list entries the agent added itself, by list key, kept in its data folder as
// "policy-entries.json": an entry the agent added can be taken away again once the policy no
// longer asks for it, and one it did not add (an administrator's) is never touched. A record that
// is missing or cannot be read counts as nothing added, so the agent never deletes an entry it
// cannot tell is its own. Each save writes a copy beside it, "policy-entries.copy.json", from
// which a record that is no longer one (damaged on disk, overwritten) is recovered.
//
// Callers load, change and save the record while they hold the list keys' lock.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace bc {

// One list key's entries the agent added: value name -> entry.
using AddedValues = std::map<std::string, std::string>;

class AddedEntries {
 public:
  static std::filesystem::path file();      // in the data folder
  static std::filesystem::path copyFile();  // beside it

  // The record as the file holds it; only a missing one is empty. A file (or data folder) that
  // cannot be read is logged once and counts as empty, and is then not written over by this
  // record (it may still name entries it would lose); one that is not a record is taken from the
  // copy (said), or else logged with what is lost, counts as empty; either way the next save
  // replaces it.
  static AddedEntries load();
  // The text form: {"<key path>": {"<value name>": "<entry>", ...}, ...}.
  static Result<AddedEntries> parse(std::string_view text);
  std::string encode() const;

  AddedValues& of(std::string_view keyPath);

  // Writes the record when its text differs from what was read (no file and nothing recorded
  // count as the same), replacing the file whole, then its copy. Failures are logged.
  void save() const;

 private:
  std::map<std::string, AddedValues, std::less<>> keys_;
  std::optional<std::string> read_;  // the file's text; none when there was no file
  bool writable_ = true;
};

}  // namespace bc

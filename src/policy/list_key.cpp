#include "policy/list_key.hpp"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "platform/registry/registry.hpp"
#include "policy/added_entries.hpp"

namespace bc {
namespace {

using platform::kKeyQuerySetValue;
using platform::RegRoot;

// The cycle and removal workers change list keys at the same time; an addition reads the list and
// then writes the next free number, so two overlapping ones would pick the same number. The
// record of added entries is read and written under the same lock.
std::mutex listKeysMutex;

// A key's values by name folded to lower case, as the registry compares names, with type and data.
using KeyValues = std::unordered_map<std::string, platform::RegValue>;

// What each key written whole (by folded path) held when the agent last left it as it wanted;
// kept for the process's life under listKeysMutex. A key the agent deleted or found missing held
// nothing. After a failed write the agent does not know what the key holds: no record, until a
// replace leaves it whole again.
std::unordered_map<std::string, KeyValues> keysLeftWhole;

// The keys (by folded path) someone else has written since the agent did, in this process; under
// listKeysMutex.
std::unordered_set<std::string> keysWithOtherWriter;

platform::Registry& reg() { return platform::registry(); }

// Every value with its data, or the listing's error.
Result<std::vector<ListValue>> readList(const platform::RegistryKey& key) {
  Result<std::vector<std::string>> names = key.valueNames();
  if (!names) return names.error();
  std::vector<ListValue> values;
  values.reserve(names->size());
  for (std::string& name : *names) {
    Result<std::string> text = key.readString(name);
    values.push_back({std::move(name), text ? std::move(*text) : std::string()});
  }
  return values;
}

// Forgets the recorded values that no longer hold what the agent wrote there: someone else has
// deleted or changed them, so they are not the agent's to delete any more.
void forgetChanged(AddedValues& mine, const std::vector<ListValue>& current) {
  std::unordered_map<std::string_view, std::string_view> held;
  for (const ListValue& v : current) held.emplace(v.name, v.text);
  std::erase_if(mine, [&](const auto& added) {
    auto it = held.find(added.first);
    return it == held.end() || it->second != added.second;
  });
}

// A key that no longer holds what the agent left there (its recorded entries of a block list, or
// all of a key it writes whole) was written by someone else since: Group Policy and Intune replace
// a list whole at each refresh, dropping the agent's values, which the agent then writes again.
// Said once per key and start, not at each turn of the two. The caller holds the lock.
void noteOtherWriter(std::string_view keyPath) {
  keysWithOtherWriter.insert(ascii::lowerCopy(keyPath));
  BC_LOG_STATE(false,
               "Policy: {} was rewritten by another writer since the agent wrote its entries (Group Policy or "
               "Intune replace a list whole at each refresh); the agent writes them again each time, and asks "
               "for no policy refresh for it",
               keyPath);
}

// The agent has changed the key: running browsers should read it soon, unless another writer
// also keeps it. Group Policy may apply unchanged policy again at each refresh, so a refresh
// would make it wipe the agent's values at once; the browsers read the key at their own periodic
// reload instead. The caller holds the lock.
void noteChanged(std::string_view keyPath) {
  if (!keysWithOtherWriter.contains(ascii::lowerCopy(keyPath))) scheduleMachinePolicyRefresh();
}

// Makes the key hold exactly `wanted`, as replaceRegistryValues; the caller holds the lock. What
// the key holds is compared with what the agent left there before anything changes, so a steady
// key costs only the reads.
Result<bool> replaceValuesLocked(std::string_view keyPath, const std::vector<ListValue>& wanted) {
  std::string folded = ascii::lowerCopy(keyPath);
  auto noteIfRewritten = [&](const KeyValues& held) {
    auto left = keysLeftWhole.find(folded);
    if (left != keysLeftWhole.end() && left->second != held) noteOtherWriter(keyPath);
  };
  Result<platform::RegistryKey> key = wanted.empty()
                                          ? reg().openKey(RegRoot::LocalMachine, keyPath, kKeyQuerySetValue)
                                          : reg().createKey(RegRoot::LocalMachine, keyPath, kKeyQuerySetValue);
  if (!key) {
    if (!wanted.empty()) return key.error();
    if (key.error().kind() == ErrorKind::NotFound) {
      noteIfRewritten({});
      keysLeftWhole[folded] = {};
    }
    return false;
  }
  Result<std::vector<std::string>> names = key->valueNames();
  if (!names) {
    BC_LOG("registry: list key {} failed: {}", keyPath, names.error().message());
    return false;
  }
  KeyValues held;
  for (const std::string& name : *names) {
    // A value that cannot be read is of no type the agent writes, and differs from all it left.
    Result<platform::RegValue> value = key->readValue(name);
    held.emplace(ascii::lowerCopy(name), value ? std::move(*value) : platform::RegValue{});
  }
  noteIfRewritten(held);

  KeyValues leaving;
  for (const ListValue& v : wanted) leaving[ascii::lowerCopy(v.name)] = platform::RegValue::string(v.text);
  bool changed = false;
  bool failed = false;
  auto wrote = [&](const Result<void>& r) {
    if (r)
      changed = true;
    else
      failed = true;
  };
  for (const std::string& name : *names)
    if (!leaving.count(ascii::lowerCopy(name))) wrote(key->deleteValue(name));
  for (const ListValue& v : wanted) {
    platform::RegValue value = platform::RegValue::string(v.text);
    platform::RegValue& now = held[ascii::lowerCopy(v.name)];  // kept as written, for a later same name
    if (now == value) continue;
    wrote(key->setString(v.name, v.text));
    now = std::move(value);
  }
  if (failed)
    keysLeftWhole.erase(folded);
  else
    keysLeftWhole[folded] = std::move(leaving);
  if (changed) noteChanged(keyPath);
  return changed;
}

}  // namespace

void logCreateKeyFailure(std::string_view keyPath, const Error& e) {
  BC_LOG("registry: create key {} failed: {}", keyPath, e.message());
}

std::uint64_t listNumber(std::string_view name) {
  // Longer names stand for numbers no list of this size reaches.
  if (name.empty() || name.size() > 18 || name[0] == '0') return 0;
  std::uint64_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::vector<ListValue> planAdditions(const std::vector<ListValue>& current, std::span<const std::string> extIDs) {
  std::unordered_set<std::string_view> present;
  for (const ListValue& v : current)
    if (listNumber(v.name) != 0) present.insert(v.text);
  // The smallest free number is at most one past the count of names that can take one.
  std::vector<bool> taken(current.size() + extIDs.size() + 2);
  for (const ListValue& v : current)
    if (std::uint64_t n = listNumber(v.name); n < taken.size()) taken[n] = true;

  std::vector<ListValue> added;
  std::size_t next = 1;
  for (const std::string& id : extIDs) {
    if (!present.insert(id).second) continue;
    while (taken[next]) ++next;
    taken[next] = true;
    added.push_back({std::to_string(next), id});
  }
  return added;
}

bool setRegistryExtID(std::string_view keyPath, std::string_view extID) {
  std::string id(extID);
  Result<std::vector<std::string>> written = setRegistryExtIDs(keyPath, std::span(&id, 1));
  if (!written) logCreateKeyFailure(keyPath, written.error());
  return written && !written->empty();
}

Result<std::vector<std::string>> setRegistryExtIDs(std::string_view keyPath, std::span<const std::string> extIDs) {
  std::lock_guard lock(listKeysMutex);
  Result<platform::RegistryKey> key = reg().createKey(RegRoot::LocalMachine, keyPath, kKeyQuerySetValue);
  if (!key) return key.error();
  std::vector<std::string> written;
  Result<std::vector<ListValue>> current = readList(*key);
  if (!current) {
    // Numbering without the list could overwrite an entry: add nothing this time.
    BC_LOG("registry: list key {} failed: {}", keyPath, current.error().message());
    return written;
  }
  std::vector<ListValue> additions = planAdditions(*current, extIDs);
  if (additions.empty()) return written;
  AddedEntries record = AddedEntries::load();
  AddedValues& mine = record.of(keyPath);
  const std::size_t recorded = mine.size();
  forgetChanged(mine, *current);
  if (mine.size() < recorded) noteOtherWriter(keyPath);
  for (const ListValue& v : additions)
    if (key->setString(v.name, v.text)) {
      mine[v.name] = v.text;
      written.push_back(v.text);
    }
  record.save();
  if (!written.empty()) noteChanged(keyPath);
  return written;
}

std::vector<std::string> releaseRegistryExtIDs(std::string_view keyPath,
                                               const std::function<bool(std::string_view)>& stillWanted) {
  std::lock_guard lock(listKeysMutex);
  std::vector<std::string> released;
  AddedEntries record = AddedEntries::load();
  AddedValues& mine = record.of(keyPath);
  if (!mine.empty()) {
    Result<platform::RegistryKey> key = reg().openKey(RegRoot::LocalMachine, keyPath, kKeyQuerySetValue);
    Result<std::vector<ListValue>> current = key ? readList(*key) : Result<std::vector<ListValue>>(key.error());
    if (current) {
      forgetChanged(mine, *current);
      for (auto it = mine.begin(); it != mine.end();) {
        if (stillWanted(it->second) || !key->deleteValue(it->first)) {
          ++it;
          continue;
        }
        released.push_back(std::move(it->second));
        it = mine.erase(it);
      }
    } else if (current.error().kind() == ErrorKind::NotFound) {
      mine.clear();  // the key is gone, and the agent's values with it
    }
  }
  record.save();
  if (!released.empty()) noteChanged(keyPath);
  return released;
}

bool deleteRegistryExtID(std::string_view keyPath, std::string_view extID) {
  return !releaseRegistryExtIDs(keyPath, [&](std::string_view entry) { return entry != extID; }).empty();
}

bool clearRegistryKey(std::string_view keyPath) {
  Result<bool> changed = replaceRegistryValues(keyPath, {});
  return changed && *changed;
}

Result<bool> replaceRegistryValues(std::string_view keyPath, const std::vector<ListValue>& wanted) {
  std::lock_guard lock(listKeysMutex);
  return replaceValuesLocked(keyPath, wanted);
}

bool deleteRegistryKey(std::string_view keyPath) {
  std::lock_guard lock(listKeysMutex);
  Result<void> deleted = reg().deleteKey(RegRoot::LocalMachine, keyPath);
  if (!deleted && deleted.error().kind() != ErrorKind::NotFound) {
    // Someone else's subkeys keep the key; what the agent put in it goes all the same.
    Result<bool> emptied = replaceValuesLocked(keyPath, {});
    return emptied && *emptied;
  }
  // Deleting reads nothing, so what went is not compared; the key now holds nothing of anyone's,
  // and values a later replace finds in it are another writer's.
  keysLeftWhole[ascii::lowerCopy(keyPath)] = {};
  if (!deleted) return false;
  noteChanged(keyPath);
  return true;
}

void forgetListKeys() {
  std::lock_guard lock(listKeysMutex);
  keysLeftWhole.clear();
  keysWithOtherWriter.clear();
  forgetMachinePolicyRefresh();
}

}  // namespace bc

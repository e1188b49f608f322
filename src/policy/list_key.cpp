#include "policy/list_key.hpp"

#include <atomic>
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

// Whether a list key has changed since machine policy was last asked to refresh.
std::atomic<bool> listsChanged{false};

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

// Values the agent wrote and recorded that no longer hold its entries mean that someone else
// wrote the key since: Group Policy and Intune replace a list whole at each refresh, dropping the
// agent's entries, which the agent then writes again. Said once per key and start, not at each
// turn of the two.
void noteOtherWriter(std::string_view keyPath) {
  BC_LOG_STATE(false,
               "Policy: {} was rewritten by another writer since the agent wrote its entries (Group Policy or "
               "Intune replace a list whole at each refresh); the agent writes them again each time",
               keyPath);
}

// Makes the key hold exactly `wanted`, as replaceRegistryValues; the caller holds the lock.
Result<bool> replaceValuesLocked(std::string_view keyPath, const std::vector<ListValue>& wanted) {
  Result<platform::RegistryKey> key = wanted.empty()
                                          ? reg().openKey(RegRoot::LocalMachine, keyPath, kKeyQuerySetValue)
                                          : reg().createKey(RegRoot::LocalMachine, keyPath, kKeyQuerySetValue);
  if (!key) return wanted.empty() ? Result<bool>(false) : Result<bool>(key.error());
  Result<std::vector<std::string>> names = key->valueNames();
  if (!names) {
    BC_LOG("registry: list key {} failed: {}", keyPath, names.error().message());
    return false;
  }
  bool changed = false;

  std::unordered_set<std::string> wantedNames;
  for (const ListValue& v : wanted) wantedNames.insert(ascii::lowerCopy(v.name));
  std::unordered_set<std::string> heldNames;
  for (const std::string& name : *names) {
    std::string folded = ascii::lowerCopy(name);
    if (!wantedNames.count(folded)) changed = key->deleteValue(name).ok() || changed;
    heldNames.insert(std::move(folded));
  }
  for (const ListValue& v : wanted) {
    if (heldNames.count(ascii::lowerCopy(v.name))) {
      Result<platform::RegValue> now = key->readValue(v.name);
      if (now && *now == platform::RegValue::string(v.text)) continue;
    }
    changed = key->setString(v.name, v.text).ok() || changed;
  }
  if (changed) listsChanged = true;
  return changed;
}

}  // namespace

void refreshPolicyAfterListChanges() {
  if (!listsChanged.exchange(false)) return;
  if (Result<void> r = reg().refreshMachinePolicy(); !r)
    BC_LOG_STATE(false, "registry: machine policy refresh failed: {}", r.error().message());
}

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
  if (!written.empty()) listsChanged = true;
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
  if (!released.empty()) listsChanged = true;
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
  if (deleted) {
    listsChanged = true;
    return true;
  }
  // Someone else's subkeys keep the key; what the agent put in it goes all the same.
  if (deleted.error().kind() == ErrorKind::NotFound) return false;
  Result<bool> emptied = replaceValuesLocked(keyPath, {});
  return emptied && *emptied;
}

}  // namespace bc

#pragma once
// Registry keys used as lists, as the browsers read their extension policies: each entry is a
// REG_SZ value named by a decimal number from 1 ("1", "2", ...; no sign, no leading zero) whose
// data is the entry. Chromium takes only values named by numbers as entries, so a value of
// another name may sit in the key but holds no entry and takes no number. All keys are under
// HKEY_LOCAL_MACHINE.
//
// The entries the agent adds are recorded (added_entries.hpp), so that it can take them away
// again and leave everyone else's alone. Of the keys it writes whole, it remembers for the life
// of the process what it left in each, so that a key someone else wrote in between (Group Policy
// and Intune replace their lists whole at each refresh) is noticed and said. A change to a key
// known to have another writer asks no machine policy refresh: where Group Policy applies even
// unchanged policy at each refresh, the refresh would wipe the agent's values again, and the two
// would take turns every minute.
//
// Changes to these keys run one at a time across threads, and each reads the key once and writes
// only what differs from what it would leave: a steady policy costs no registry writes, so the
// browsers are not made to reload their policies every cycle.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "policy/policy_refresh.hpp"  // the refresh after these changes

namespace bc {

struct ListValue {
  std::string name;
  std::string text;

  bool operator==(const ListValue&) const = default;
};

// The number a value name stands for in a list, or 0 when it takes none.
std::uint64_t listNumber(std::string_view name);

// The values that adding `extIDs` one after another would write to a key holding `current`
// (value names in enumeration order, each with its data; a value that is not a string has empty
// text): an ID already an entry is skipped, and each new one takes the smallest free number, gaps
// first.
std::vector<ListValue> planAdditions(const std::vector<ListValue>& current, std::span<const std::string> extIDs);

// Adds the entry to the list at `keyPath` unless it is there already, and records it as added.
// True when it was written.
bool setRegistryExtID(std::string_view keyPath, std::string_view extID);
// The additions of setRegistryExtID for each ID in order, reading the key once and logging
// nothing; gives the IDs written. The error is that of creating the key, which setRegistryExtID
// logs once per ID.
Result<std::vector<std::string>> setRegistryExtIDs(std::string_view keyPath, std::span<const std::string> extIDs);
void logCreateKeyFailure(std::string_view keyPath, const Error& e);
// Deletes the values the agent added to the list whose entries `stillWanted` no longer wants,
// and gives those entries, in the record's order. Entries it did not add stay, and so does one
// whose value someone else has changed since. A missing key: nothing.
std::vector<std::string> releaseRegistryExtIDs(std::string_view keyPath,
                                               const std::function<bool(std::string_view)>& stillWanted);
// Deletes the values the agent added holding that entry, as releaseRegistryExtIDs does; true
// when one went.
bool deleteRegistryExtID(std::string_view keyPath, std::string_view extID);
// Deletes every value of the key; subkeys and the key itself stay. A missing key: nothing. True
// when a value went.
bool clearRegistryKey(std::string_view keyPath);
// Makes the key hold exactly `wanted` as REG_SZ values (names matched without regard to letter
// case, as the registry does), and tells whether anything was deleted or written. The key is
// created only when something is wanted; the error is that of creating it. A key that no longer
// holds what the agent left there at its last replace or deletion in this process (a value
// added, removed, or of other type or data) is logged once per start as rewritten by another
// writer.
Result<bool> replaceRegistryValues(std::string_view keyPath, const std::vector<ListValue>& wanted);
// Deletes the key with its values; one that has subkeys keeps them and loses only its values. A
// missing key: nothing. True when something went. What the key held is not compared; from now on
// it holds nothing of the agent's, as replaceRegistryValues sees it.
bool deleteRegistryKey(std::string_view keyPath);
// Forgets what the agent left in the keys it writes whole and which keys have another writer,
// and drops a refresh not yet asked, as a new process would (for tests).
void forgetListKeys();

}  // namespace bc

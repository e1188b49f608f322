/*
 * Keeps the registry as one sorted map from folded full path to values, so a key's whole subtree
 * is a contiguous run of entries. Creating or opening a key issues a numbered handle that records
 * the path and the access asked for. Value and listing calls pass that number through handle(),
 * then look the key up again by path. The public and overriding methods take mu_, which is not
 * recursive, while the private helpers expect it to be held already; a locking method must
 * therefore call helpers, not another locking method.
 */
#include "platform/registry/registry_memory.hpp"

#include "base/ascii.hpp"

namespace bc::platform {

namespace {

// The texts Windows gives for the two failures the registry's callers meet.
Error notFound() { return Error("The system cannot find the file specified", ErrorKind::NotFound); }
Error accessDenied() { return Error("Access is denied"); }

// The same bits as Windows' KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS; handle() tests them
// against the access mask given when the key was opened.
constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;

}  // namespace

// The pointer refers into list_, so a later set or erase may leave it dangling; callers copy the
// value while they still hold the lock.
const RegValue* MemoryRegistry::Values::find(std::string_view name) const {
  auto it = index_.find(ascii::lowerCopy(name));
  return it == index_.end() ? nullptr : &list_[it->second].second;
}

void MemoryRegistry::Values::set(std::string_view name, RegValue value) {
  // The index stored for a new name is the list's size before the append, which is the slot the
  // append then fills. An existing name leaves the index untouched.
  auto [it, fresh] = index_.try_emplace(ascii::lowerCopy(name), list_.size());
  if (fresh)
    list_.emplace_back(std::string(name), std::move(value));
  else
    list_[it->second].second = std::move(value);
}

bool MemoryRegistry::Values::erase(std::string_view name) {
  auto it = index_.find(ascii::lowerCopy(name));
  if (it == index_.end()) return false;
  std::size_t at = it->second;
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(at));
  index_.erase(it);
  // Later values have moved down one place, so their positions must follow. Erasing b from a=0,
  // b=1, c=2 leaves a=0 and turns c into 1.
  for (auto& [folded, i] : index_)
    if (i > at) --i;
  return true;
}

// The root becomes a five-character prefix, so both roots share one map without clashing:
// LocalMachine with "Software\App" gives "hklm\software\app". makeKey relies on both prefixes
// having that length.
std::string MemoryRegistry::fold(RegRoot root, std::string_view path) {
  return (root == RegRoot::LocalMachine ? "hklm\\" : "hkcu\\") + ascii::lowerCopy(path);
}

MemoryRegistry::Values* MemoryRegistry::find(const std::string& key) {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->second;
}

const MemoryRegistry::Values* MemoryRegistry::find(const std::string& key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->second;
}

// Checks in turn that the number is open, that every bit in `needs` was asked for at open, and
// that the key still exists. After success, find() on the handle's key cannot return null while
// the lock is held, which the callers depend on when they dereference it. The returned pointer
// refers into open_ and is good only under that same lock.
Result<const MemoryRegistry::Handle*> MemoryRegistry::handle(std::uintptr_t id, std::uint32_t needs) const {
  auto it = open_.find(id);
  if (it == open_.end()) return Error("The handle is invalid");
  if ((it->second.access & needs) != needs) return accessDenied();
  if (!find(it->second.key))
    return Error("Illegal operation attempted on a registry key that has been marked for deletion");
  return &it->second;
}

MemoryRegistry::Values& MemoryRegistry::makeKey(const std::string& key) {
  // The search starts at 5 to skip the root prefix's own backslash. For "hklm\a\b\c" it makes
  // "hklm\a" and "hklm\a\b", and the last line makes the full path. Indexing the map leaves keys
  // that already exist, and their values, as they are.
  for (std::size_t i = key.find('\\', 5); i != std::string::npos; i = key.find('\\', i + 1)) keys_[key.substr(0, i)];
  return keys_[key];
}

Result<OpenKey> MemoryRegistry::open(const std::string& key, std::uint32_t access) {
  // Numbers go up and are not handed out again after a close, so a stale number is reported as
  // invalid instead of reaching another key.
  std::uintptr_t id = nextId_++;
  open_.emplace(id, Handle{key, access});
  return OpenKey{this, id};
}

Result<OpenKey> MemoryRegistry::doCreateKey(RegRoot root, std::string_view path, std::uint32_t access, bool* created) {
  std::lock_guard lock(mu_);
  // Counted before the checks, so a refused attempt counts as an open too.
  ++counts_.opens;
  std::string key = fold(root, path);
  if (refusedKeys_.count(key)) return accessDenied();
  *created = !find(key);
  if (*created) {
    // One write however many parents makeKey has to add; opening an existing key adds none.
    ++counts_.writes;
    makeKey(key);
  }
  return open(key, access);
}

Result<OpenKey> MemoryRegistry::doOpenKey(RegRoot root, std::string_view path, std::uint32_t access) {
  std::lock_guard lock(mu_);
  ++counts_.opens;
  std::string key = fold(root, path);
  if (refusedKeys_.count(key)) return accessDenied();
  if (!find(key)) return notFound();
  return open(key, access);
}

std::pair<std::map<std::string, MemoryRegistry::Values>::iterator,
          std::map<std::string, MemoryRegistry::Values>::iterator>
MemoryRegistry::below(const std::string& key) {
  // Their paths start with key + '\\' and so sort from there up to key + ']', the next character;
  // a sibling whose name merely starts with the key's ("key!", "key2") falls outside.
  return {keys_.lower_bound(key + '\\'), keys_.lower_bound(key + ']')};
}

Result<void> MemoryRegistry::doDeleteKey(RegRoot root, std::string_view path) {
  std::lock_guard lock(mu_);
  std::string key = fold(root, path);
  auto it = keys_.find(key);
  if (it == keys_.end()) return notFound();
  // Deleting a parent first would leave its subkeys in the map with no entry above them, and
  // subkeyNames relies on each level having its own entry.
  if (auto [first, last] = below(key); first != last) return accessDenied();  // Windows refuses a key with subkeys
  keys_.erase(it);
  ++counts_.writes;
  return {};
}

Result<void> MemoryRegistry::doDeleteTree(RegRoot root, std::string_view path) {
  std::lock_guard lock(mu_);
  std::string key = fold(root, path);
  auto it = keys_.find(key);
  if (it == keys_.end()) return notFound();
  if (refusedKeys_.count(key)) return accessDenied();
  auto [first, last] = below(key);
  // Counted before erasing, while the range can still be measured: a key with three keys below it
  // adds 4.
  counts_.writes += 1 + static_cast<std::size_t>(std::distance(first, last));
  keys_.erase(first, last);
  keys_.erase(key);
  return {};
}

// An unknown or already closed number is ignored.
void MemoryRegistry::close(std::uintptr_t key) {
  std::lock_guard lock(mu_);
  open_.erase(key);
}

Result<void> MemoryRegistry::setValue(std::uintptr_t key, std::string_view name, const RegValue& value) {
  std::lock_guard lock(mu_);
  Result<const Handle*> h = handle(key, kKeySetValue);
  if (!h) return h.error();
  // The pair must be folded just as refuseValue folds it, or a different letter case would slip
  // past the refusal.
  if (refusedValues_.count({(*h)->key, ascii::lowerCopy(name)})) return accessDenied();
  ++counts_.writes;
  find((*h)->key)->set(name, value);  // keeps its place and the case of its name, as Windows does
  return {};
}

Result<RegValue> MemoryRegistry::readValue(std::uintptr_t key, std::string_view name) {
  std::lock_guard lock(mu_);
  Result<const Handle*> h = handle(key, kKeyQueryValue);
  if (!h) return h.error();
  // A read of a missing value still counts; one through an unusable handle does not.
  ++counts_.reads;
  const RegValue* v = find((*h)->key)->find(name);
  if (!v) return notFound();
  return *v;
}

Result<std::vector<std::string>> MemoryRegistry::valueNames(std::uintptr_t key) {
  std::lock_guard lock(mu_);
  Result<const Handle*> h = handle(key, kKeyQueryValue);
  if (!h) return h.error();
  ++counts_.listings;
  std::vector<std::string> names;
  for (const auto& [name, value] : find((*h)->key)->list()) names.push_back(name);
  return names;
}

Result<std::vector<std::string>> MemoryRegistry::subkeyNames(std::uintptr_t key) {
  std::lock_guard lock(mu_);
  Result<const Handle*> h = handle(key, kKeyEnumerateSubKeys);
  if (!h) return h.error();
  ++counts_.listings;
  const std::string prefix = (*h)->key + "\\";
  std::vector<std::string> names;
  // The walk covers the whole subtree but keeps only direct children, those with no further
  // backslash. Under "hklm\a", the entry "hklm\a\b" gives "b" and "hklm\a\b\c" is skipped. Names
  // come out in folded lower case and in sorted order, since the map holds no other spelling.
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix); ++it)
    if (std::string_view rest = std::string_view(it->first).substr(prefix.size()); rest.find('\\') == rest.npos)
      names.emplace_back(rest);
  return names;
}

Result<void> MemoryRegistry::deleteValue(std::uintptr_t key, std::string_view name) {
  std::lock_guard lock(mu_);
  Result<const Handle*> h = handle(key, kKeySetValue);
  if (!h) return h.error();
  // A missing value is reported before the write is counted.
  if (!find((*h)->key)->erase(name)) return notFound();
  ++counts_.writes;
  return {};
}

Result<void> MemoryRegistry::doRefreshMachinePolicy() {
  std::lock_guard lock(mu_);
  ++refreshes_;
  return {};
}

std::size_t MemoryRegistry::refreshes() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}

MemoryRegistry::Counts MemoryRegistry::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

void MemoryRegistry::resetCounts() {
  std::lock_guard lock(mu_);
  // Only the call counts restart; refreshes_ and the open handles stay.
  counts_ = {};
}

std::size_t MemoryRegistry::openKeys() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

bool MemoryRegistry::hasKey(RegRoot root, std::string_view path) const {
  std::lock_guard lock(mu_);
  return find(fold(root, path)) != nullptr;
}

std::vector<std::pair<std::string, RegValue>> MemoryRegistry::values(RegRoot root, std::string_view path) const {
  std::lock_guard lock(mu_);
  const Values* v = find(fold(root, path));
  return v ? v->list() : std::vector<std::pair<std::string, RegValue>>{};
}

std::optional<RegValue> MemoryRegistry::value(RegRoot root, std::string_view path, std::string_view name) const {
  std::lock_guard lock(mu_);
  const Values* v = find(fold(root, path));
  const RegValue* found = v ? v->find(name) : nullptr;
  if (!found) return std::nullopt;
  return *found;
}

void MemoryRegistry::put(RegRoot root, std::string_view path, std::string_view name, RegValue value) {
  std::lock_guard lock(mu_);
  // Goes straight to the key, with no handle and no look at the refusal sets, so a test can fill a
  // key that callers are refused.
  makeKey(fold(root, path)).set(name, std::move(value));
}

void MemoryRegistry::refuseKey(RegRoot root, std::string_view path) {
  std::lock_guard lock(mu_);
  // Handles already open keep working, because the value and listing methods do not consult this
  // set.
  refusedKeys_.insert(fold(root, path));
}

void MemoryRegistry::refuseValue(RegRoot root, std::string_view path, std::string_view name) {
  std::lock_guard lock(mu_);
  refusedValues_.insert({fold(root, path), ascii::lowerCopy(name)});
}

}  // namespace bc::platform

#pragma once
// An in-memory registry: the native build's registry, and the one tests and benchmarks inspect.
// Like Windows, key paths and value names match without regard to letter case, values enumerate
// in the order they were first set, and a key is created with every missing key above it. It
// counts what callers do, can refuse keys and values to imitate access failures, and knows how
// many keys are open.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry/registry.hpp"

namespace bc::platform {

class MemoryRegistry : public Registry {
 public:
  struct Counts {
    std::size_t opens = 0;     // keys created or opened
    std::size_t listings = 0;  // value-name listings
    std::size_t reads = 0;     // value reads
    std::size_t writes = 0;    // values set or deleted, keys made or deleted

    bool operator==(const Counts&) const = default;
  };

  Counts counts() const;
  void resetCounts();
  // How often machine policy was asked to refresh.
  std::size_t refreshes() const;
  std::size_t openKeys() const;

  bool hasKey(RegRoot root, std::string_view path) const;
  // The key's values in enumeration order; empty when the key does not exist.
  std::vector<std::pair<std::string, RegValue>> values(RegRoot root, std::string_view path) const;
  std::optional<RegValue> value(RegRoot root, std::string_view path, std::string_view name) const;
  // Sets a value of any type, `RegValue::type` included, creating the key (tests' set-up; not counted).
  void put(RegRoot root, std::string_view path, std::string_view name, RegValue value);

  // From now on creating or opening that key fails with "Access is denied".
  void refuseKey(RegRoot root, std::string_view path);
  // From now on setting that value fails with "Access is denied".
  void refuseValue(RegRoot root, std::string_view path, std::string_view name);

 protected:
  Result<OpenKey> doCreateKey(RegRoot root, std::string_view path, std::uint32_t access, bool* created) override;
  Result<OpenKey> doOpenKey(RegRoot root, std::string_view path, std::uint32_t access) override;
  Result<void> doDeleteKey(RegRoot root, std::string_view path) override;
  Result<void> doDeleteTree(RegRoot root, std::string_view path) override;
  Result<void> doRefreshMachinePolicy() override;
  void close(std::uintptr_t key) override;
  Result<void> setValue(std::uintptr_t key, std::string_view name, const RegValue& value) override;
  Result<RegValue> readValue(std::uintptr_t key, std::string_view name) override;
  Result<std::vector<std::string>> valueNames(std::uintptr_t key) override;
  Result<std::vector<std::string>> subkeyNames(std::uintptr_t key) override;
  Result<void> deleteValue(std::uintptr_t key, std::string_view name) override;

 private:
  // A key's values in enumeration order, with an index by folded name.
  class Values {
   public:
    const std::vector<std::pair<std::string, RegValue>>& list() const { return list_; }
    const RegValue* find(std::string_view name) const;
    // Replaces a value in its place, keeping its name's spelling, or adds it at the end.
    void set(std::string_view name, RegValue value);
    bool erase(std::string_view name);

   private:
    std::vector<std::pair<std::string, RegValue>> list_;
    std::unordered_map<std::string, std::size_t> index_;
  };
  struct Handle {
    std::string key;  // the folded full path
    std::uint32_t access;
  };

  static std::string fold(RegRoot root, std::string_view path);
  Values* find(const std::string& key);
  const Values* find(const std::string& key) const;
  Result<const Handle*> handle(std::uintptr_t id, std::uint32_t needs) const;
  Values& makeKey(const std::string& key);  // with every missing key above it
  // The keys below `key`, at any depth, as a range of `keys_`.
  std::pair<std::map<std::string, Values>::iterator, std::map<std::string, Values>::iterator> below(
      const std::string& key);
  Result<OpenKey> open(const std::string& key, std::uint32_t access);

  mutable std::mutex mu_;
  std::map<std::string, Values> keys_;  // folded full path -> values
  std::map<std::uintptr_t, Handle> open_;
  std::uintptr_t nextId_ = 1;
  std::set<std::string> refusedKeys_;
  std::set<std::pair<std::string, std::string>> refusedValues_;  // folded path, folded name
  mutable Counts counts_;
  std::size_t refreshes_ = 0;
};

}  // namespace bc::platform

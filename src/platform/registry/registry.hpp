#pragma once
// The Windows registry: keys under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, paths separated by
// backslashes and relative to the root. Names, paths and data are UTF-8 here and UTF-16 to
// Windows; a text holding a NUL character is refused. Failures carry the system's message.
// Keys are owned by RegistryKey and closed on every path.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_handle.hpp"

namespace bc::platform {

enum class RegRoot { LocalMachine, CurrentUser };

// Access masks: a key that is only written, and one that is listed, read and changed.
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyQuerySetValue = 0x0003;
inline constexpr std::uint32_t kKeyRead = 0x20019;  // KEY_READ: values and subkeys, listed and read

// Value types, as Windows numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// A value as read or to be written. Only the member that belongs to `type` is meaningful; a value
// of a type the agent does not use reads as its type alone.
struct RegValue {
  std::uint32_t type = 0;
  std::string text;                // REG_SZ, REG_EXPAND_SZ (not expanded): up to the first NUL
  std::uint32_t number = 0;        // REG_DWORD
  std::vector<std::string> texts;  // REG_MULTI_SZ

  static RegValue string(std::string text) { return {kRegSz, std::move(text), 0, {}}; }
  static RegValue dword(std::uint32_t n) { return {kRegDword, {}, n, {}}; }
  static RegValue multiString(std::vector<std::string> texts) { return {kRegMultiSz, {}, 0, std::move(texts)}; }
  bool operator==(const RegValue&) const = default;
};

// Values larger than this read as an error: the agent's own values are a few hundred bytes.
inline constexpr std::size_t kMaxRegValueBytes = 1u << 20;

class Registry;

// An open key of one Registry, closed when the owner goes.
struct OpenKey {
  Registry* registry = nullptr;
  std::uintptr_t id = 0;
};
struct OpenKeyTraits {
  using type = OpenKey;
  static OpenKey empty() { return {}; }
  static bool live(OpenKey k) { return k.registry != nullptr; }
  static void close(OpenKey k);
};

class RegistryKey {
 public:
  RegistryKey(OpenKey key, bool created) : key_(key), created_(created) {}

  // Whether the call that gave this key made it (it did not exist before).
  bool created() const { return created_; }

  // Replaces the value of that name whatever its type; an empty name is the key's default value.
  Result<void> setValue(std::string_view name, const RegValue& value);
  Result<void> setString(std::string_view name, std::string_view text);
  Result<void> setDword(std::string_view name, std::uint32_t number);
  Result<void> setMultiString(std::string_view name, const std::vector<std::string>& texts);

  // A missing value is an error of kind NotFound.
  Result<RegValue> readValue(std::string_view name) const;
  // REG_SZ or REG_EXPAND_SZ (not expanded); another type is an error.
  Result<std::string> readString(std::string_view name) const;

  // Every value name, in the registry's enumeration order.
  Result<std::vector<std::string>> valueNames() const;
  // Every subkey's name, in the registry's enumeration order (the in-memory registry's in lower
  // case, as it keeps them).
  Result<std::vector<std::string>> subkeyNames() const;
  Result<void> deleteValue(std::string_view name);

 private:
  Registry& registry() const { return *key_.get().registry; }
  std::uintptr_t id() const { return key_.get().id; }

  UniqueHandle<OpenKeyTraits> key_;
  bool created_;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens the key, or creates it with every missing key above it.
  Result<RegistryKey> createKey(RegRoot root, std::string_view path, std::uint32_t access);
  // An existing key only; a missing one is an error of kind NotFound.
  Result<RegistryKey> openKey(RegRoot root, std::string_view path, std::uint32_t access);
  // Deletes a key that has no subkeys.
  Result<void> deleteKey(RegRoot root, std::string_view path);
  // Deletes a key with all its subkeys and values; a missing one is an error of kind NotFound.
  Result<void> deleteTree(RegRoot root, std::string_view path);
  // Asks Windows to apply machine policy now, without forcing (RefreshPolicyEx(TRUE, 0)): Group
  // Policy signals the machine policy change, and running Chromium browsers reload their registry
  // policies at once instead of at their next periodic reload. Returns before the refresh is done.
  Result<void> refreshMachinePolicy() { return doRefreshMachinePolicy(); }

 protected:
  friend class RegistryKey;
  friend struct OpenKeyTraits;
  // The implementation's side: texts already checked for NUL characters.
  virtual Result<OpenKey> doCreateKey(RegRoot root, std::string_view path, std::uint32_t access, bool* created) = 0;
  virtual Result<OpenKey> doOpenKey(RegRoot root, std::string_view path, std::uint32_t access) = 0;
  virtual Result<void> doDeleteKey(RegRoot root, std::string_view path) = 0;
  virtual Result<void> doDeleteTree(RegRoot root, std::string_view path) = 0;
  virtual Result<void> doRefreshMachinePolicy() = 0;
  virtual void close(std::uintptr_t key) = 0;
  virtual Result<void> setValue(std::uintptr_t key, std::string_view name, const RegValue& value) = 0;
  virtual Result<RegValue> readValue(std::uintptr_t key, std::string_view name) = 0;
  virtual Result<std::vector<std::string>> valueNames(std::uintptr_t key) = 0;
  virtual Result<std::vector<std::string>> subkeyNames(std::uintptr_t key) = 0;
  virtual Result<void> deleteValue(std::uintptr_t key, std::string_view name) = 0;
};

// The active registry: Windows's own, or in the native build a process-wide in-memory one.
Registry& registry();

}  // namespace bc::platform

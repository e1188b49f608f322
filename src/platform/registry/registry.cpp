/*
 * Checks names, paths and data before they reach a registry implementation, so the implementations
 * can rely on texts without NUL characters. Registry's public calls check the path, pass it to
 * their `do` counterpart and wrap an opened key in a RegistryKey. That key then sends its own
 * reads and writes to the registry that opened it.
 */
#include "platform/registry/registry.hpp"

namespace bc::platform {
namespace {

// Windows would cut such a text at the NUL and act on another name than the one asked for.
Result<void> refuseNul(std::string_view what, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Error(std::string(what) + " holds a NUL character");
  return {};
}

// Looks at `text` and `texts` whatever the type, so a NUL left in a member the type does not use
// is refused too. An empty list passes: {} is accepted, {"a", ""} is not.
Result<void> checkValue(std::string_view name, const RegValue& value) {
  if (auto r = refuseNul("registry value name", name); !r) return r;
  if (auto r = refuseNul("registry value", value.text); !r) return r;
  for (const std::string& t : value.texts) {
    if (auto r = refuseNul("registry value", t); !r) return r;
    // An empty item would end the list early.
    if (t.empty()) return Error("registry multi-string value holds an empty item");
  }
  return {};
}

}  // namespace

// Closes through the registry stored in the key, which need not be the active one by then.
void OpenKeyTraits::close(OpenKey k) { k.registry->close(k.id); }

// The typed setters below all go through here, so their names and data get the same checks.
Result<void> RegistryKey::setValue(std::string_view name, const RegValue& value) {
  if (auto r = checkValue(name, value); !r) return r;
  // Inside this class registry() is the private member, the key's own registry, not the free
  // function of that name.
  return registry().setValue(id(), name, value);
}

Result<void> RegistryKey::setString(std::string_view name, std::string_view text) {
  return setValue(name, RegValue::string(std::string(text)));
}

Result<void> RegistryKey::setDword(std::string_view name, std::uint32_t number) {
  return setValue(name, RegValue::dword(number));
}

Result<void> RegistryKey::setMultiString(std::string_view name, const std::vector<std::string>& texts) {
  return setValue(name, RegValue::multiString(texts));
}

Result<RegValue> RegistryKey::readValue(std::string_view name) const {
  if (auto r = refuseNul("registry value name", name); !r) return r.error();
  return registry().readValue(id(), name);
}

Result<std::string> RegistryKey::readString(std::string_view name) const {
  Result<RegValue> v = readValue(name);
  // Passed on unchanged, so a missing value can still be told from one of the wrong type by its
  // error kind.
  if (!v) return v.error();
  if (v->type != kRegSz && v->type != kRegExpandSz) return Error("registry value is not a string");
  return std::move(v->text);
}

Result<std::vector<std::string>> RegistryKey::valueNames() const { return registry().valueNames(id()); }
Result<std::vector<std::string>> RegistryKey::subkeyNames() const { return registry().subkeyNames(id()); }

Result<void> RegistryKey::deleteValue(std::string_view name) {
  if (auto r = refuseNul("registry value name", name); !r) return r;
  return registry().deleteValue(id(), name);
}

Result<RegistryKey> Registry::createKey(RegRoot root, std::string_view path, std::uint32_t access) {
  if (auto r = refuseNul("registry key path", path); !r) return r.error();
  bool created = false;
  Result<OpenKey> k = doCreateKey(root, path, access, &created);
  if (!k) return k.error();
  // The RegistryKey owns the open key from here on and remembers whether this call made it.
  return RegistryKey(*k, created);
}

Result<RegistryKey> Registry::openKey(RegRoot root, std::string_view path, std::uint32_t access) {
  if (auto r = refuseNul("registry key path", path); !r) return r.error();
  Result<OpenKey> k = doOpenKey(root, path, access);
  if (!k) return k.error();
  // Opening never makes a key, so created() is false.
  return RegistryKey(*k, false);
}

Result<void> Registry::deleteKey(RegRoot root, std::string_view path) {
  if (auto r = refuseNul("registry key path", path); !r) return r;
  return doDeleteKey(root, path);
}

Result<void> Registry::deleteTree(RegRoot root, std::string_view path) {
  if (auto r = refuseNul("registry key path", path); !r) return r;
  // An empty path would name the root itself.
  if (path.empty()) return Error("registry key path is empty");
  return doDeleteTree(root, path);
}

}  // namespace bc::platform

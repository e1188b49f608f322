/*
 * Carries out the registry interface with the wide-character Windows API. Paths and names are
 * widened on the way in and narrowed on the way out, while encode and decode turn a RegValue into
 * the stored bytes and back. An HKEY travels as an integer inside OpenKey, and the methods that
 * take a key cast it back. Since another process may change a key between two calls, the size
 * queries here are treated as hints and the reads cope with growth.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/override.hpp"
#include "platform/registry/registry.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// Registry functions return their error code instead of setting the last error, so the code is
// passed in. Only ERROR_FILE_NOT_FOUND becomes NotFound; access denied, for one, is Other.
Error regError(LSTATUS code) {
  return Error(systemMessage(static_cast<DWORD>(code)),
               code == ERROR_FILE_NOT_FOUND ? ErrorKind::NotFound : ErrorKind::Other);
}

constexpr std::size_t kMaxValueNameChars = 16383;  // the registry's own limit

HKEY rootKey(RegRoot root) { return root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
HKEY hkey(std::uintptr_t id) { return reinterpret_cast<HKEY>(id); }

// The value's bytes as Windows stores them.
std::vector<BYTE> encode(const RegValue& value) {
  // Texts are stored with their NUL, and a multi-text value has one more at the end. The list "a",
  // "b" takes 4 + 4 + 2 = 10 bytes, and an empty list just the closing 2.
  std::vector<BYTE> bytes;
  auto appendText = [&](std::string_view text) {
    std::wstring w = widen(text);
    const BYTE* p = reinterpret_cast<const BYTE*>(w.c_str());
    bytes.insert(bytes.end(), p, p + (w.size() + 1) * sizeof(wchar_t));  // with its NUL
  };
  switch (value.type) {
    case kRegSz:
    case kRegExpandSz: appendText(value.text); break;
    case kRegMultiSz:
      for (const std::string& t : value.texts) appendText(t);
      bytes.insert(bytes.end(), sizeof(wchar_t), 0);  // the list's closing NUL
      break;
    case kRegDword:
      // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value.number >> (8 * i)));
      break;
  }
  return bytes;
}

// Text up to the first NUL of `chars` UTF-16 units; `next` gets the place after that NUL.
std::string textAt(const wchar_t* p, std::size_t chars, std::size_t* next = nullptr) {
  // The count bounds the scan because stored text need not end in a NUL. If there is none, `next`
  // lands one past the end, which still stops decode's loop.
  std::size_t n = 0;
  while (n < chars && p[n] != L'\0') ++n;
  if (next) *next = n + 1;
  return narrow(std::wstring_view(p, n));
}

// Accepts whatever bytes another program stored. A type not handled below keeps its number in
// `type` but has its data left out.
RegValue decode(DWORD type, const std::vector<BYTE>& bytes) {
  RegValue v;
  v.type = type;
  // Division drops an odd last byte, so 5 bytes give 2 units. Copying into wchar_t storage also
  // avoids reading the byte buffer through a pointer of another type.
  std::vector<wchar_t> units(bytes.size() / sizeof(wchar_t));
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * sizeof(wchar_t));
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: v.text = textAt(units.data(), units.size()); break;
    case REG_MULTI_SZ:
      // Each round takes one text and steps over its NUL. With the units a, NUL, b, NUL, NUL, it
      // reads "a" at 0 and "b" at 2, then stops at 4. An empty text therefore ends the list, as
      // does running out of units.
      for (std::size_t at = 0; at < units.size() && units[at] != L'\0';) {
        std::size_t next = 0;
        v.texts.push_back(textAt(units.data() + at, units.size() - at, &next));
        at += next;
      }
      break;
    case REG_DWORD:
      // Fewer than four bytes leave the number as RegValue initializes it, instead of reading past
      // the end.
      if (bytes.size() >= 4)
        v.number = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
      break;
  }
  return v;
}

class WindowsRegistry : public Registry {
 protected:
  Result<OpenKey> doCreateKey(RegRoot root, std::string_view path, std::uint32_t access, bool* created) override {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Opens the key if it exists and otherwise creates it with any missing parents; the
    // disposition tells which happened. `created` is written only on success.
    LSTATUS rc =
        RegCreateKeyExW(rootKey(root), widen(path).c_str(), 0, nullptr, 0, access, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return regError(rc);
    *created = disposition == REG_CREATED_NEW_KEY;
    return OpenKey{this, reinterpret_cast<std::uintptr_t>(key)};
  }

  Result<OpenKey> doOpenKey(RegRoot root, std::string_view path, std::uint32_t access) override {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(rootKey(root), widen(path).c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return regError(rc);
    return OpenKey{this, reinterpret_cast<std::uintptr_t>(key)};
  }

  // Windows refuses here if the key still has subkeys; doDeleteTree is the call that removes them
  // too.
  Result<void> doDeleteKey(RegRoot root, std::string_view path) override {
    LSTATUS rc = RegDeleteKeyW(rootKey(root), widen(path).c_str());
    if (rc != ERROR_SUCCESS) return regError(rc);
    return {};
  }

  Result<void> doDeleteTree(RegRoot root, std::string_view path) override {
    // Deletes the key's subkeys and values, then the key itself.
    LSTATUS rc = RegDeleteTreeW(rootKey(root), widen(path).c_str());
    if (rc != ERROR_SUCCESS) return regError(rc);
    return {};
  }

  Result<void> doRefreshMachinePolicy() override {
    // Found when first needed, from the system folder: a system without Group Policy's client
    // (Wine) has no such export, and a missing import would stop the program at start.
    using Refresh = BOOL(WINAPI*)(BOOL, DWORD);
    // Looked up once, with concurrent first calls waiting for the result, and a failed lookup is
    // remembered as well. The library is not unloaded, so the pointer stays valid.
    static const Refresh refresh = [] {
      HMODULE userenv = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      // FARPROC stands for any function; through void* to the one this export is.
      return userenv ? reinterpret_cast<Refresh>(reinterpret_cast<void*>(GetProcAddress(userenv, "RefreshPolicyEx")))
                     : nullptr;
    }();
    if (!refresh) return Error("RefreshPolicyEx is not available on this system");
    // TRUE asks for machine policy rather than the user's. The last error has to be read at once,
    // before another call can replace it.
    if (!refresh(TRUE, 0)) return Error(systemMessage(GetLastError()));
    return {};
  }

  void close(std::uintptr_t key) override { RegCloseKey(hkey(key)); }

  Result<void> setValue(std::uintptr_t key, std::string_view name, const RegValue& value) override {
    std::vector<BYTE> bytes = encode(value);
    LSTATUS rc =
        RegSetValueExW(hkey(key), widen(name).c_str(), 0, value.type, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (rc != ERROR_SUCCESS) return regError(rc);
    return {};
  }

  Result<RegValue> readValue(std::uintptr_t key, std::string_view name) override {
    std::wstring wname = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> bytes;
    // The first pass has no buffer and learns only the size. If that is 10 and the value has grown
    // to 20 by the second pass, ERROR_MORE_DATA brings the new size and a third pass reads it.
    for (;;) {  // the value may grow between the size query and the read
      LSTATUS rc =
          RegQueryValueExW(hkey(key), wname.c_str(), nullptr, &type, bytes.empty() ? nullptr : bytes.data(), &size);
      // Success without a buffer means only that the size is known, so the loop ends there just
      // for an empty value.
      if (rc == ERROR_SUCCESS && (!bytes.empty() || size == 0)) break;
      if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return regError(rc);
      // Checked before allocating, so the reported size cannot demand an arbitrarily large buffer.
      if (size > kMaxRegValueBytes) return Error("registry value too large");
      bytes.assign(size, 0);
    }
    // The value may have shrunk since the buffer was sized; the extra zero bytes must not reach
    // decode.
    bytes.resize(size);
    return decode(type, bytes);
  }

  Result<std::vector<std::string>> valueNames(std::uintptr_t key) override {
    DWORD count = 0;
    DWORD longest = 0;
    LSTATUS rc = RegQueryInfoKeyW(hkey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                                  nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return regError(rc);
    std::vector<std::string> names;
    names.reserve(count);
    // The reported length leaves out the terminating NUL, hence the extra unit.
    std::vector<wchar_t> buf(longest + 1);
    for (DWORD i = 0;;) {
      // `len` goes in as the capacity and comes back as the name's length without its NUL, so it
      // must be set afresh for each call.
      DWORD len = static_cast<DWORD>(buf.size());
      rc = RegEnumValueW(hkey(key), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      // Doubling retries the same index, since `i` moves on only after a name is stored. Once the
      // buffer exceeds the longest possible name, the error is returned rather than retried
      // without end.
      if (rc == ERROR_MORE_DATA && buf.size() <= kMaxValueNameChars) {  // a longer name was added meanwhile
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != ERROR_SUCCESS) return regError(rc);
      names.push_back(narrow(std::wstring_view(buf.data(), len)));
      ++i;
    }
    return names;
  }

  Result<std::vector<std::string>> subkeyNames(std::uintptr_t key) override {
    DWORD count = 0;
    DWORD longest = 0;
    LSTATUS rc = RegQueryInfoKeyW(hkey(key), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return regError(rc);
    std::vector<std::string> names;
    names.reserve(count);
    // A key name has at most 255 characters.
    std::vector<wchar_t> buf(std::max<DWORD>(longest, 255) + 1);
    for (DWORD i = 0;; ++i) {
      // Reset each round, because the previous call left the last name's length here.
      DWORD len = static_cast<DWORD>(buf.size());
      rc = RegEnumKeyExW(hkey(key), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) return regError(rc);
      names.push_back(narrow(std::wstring_view(buf.data(), len)));
    }
    return names;
  }

  Result<void> deleteValue(std::uintptr_t key, std::string_view name) override {
    LSTATUS rc = RegDeleteValueW(hkey(key), widen(name).c_str());
    if (rc != ERROR_SUCCESS) return regError(rc);
    return {};
  }
};

}  // namespace

Registry& registry() { return active<Registry, WindowsRegistry>(); }

}  // namespace bc::platform

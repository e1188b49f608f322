#include "inventory/messages.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "json/decode.hpp"
#include "base/ascii.hpp"
#include "base/lower.hpp"
#include "platform/fs/files.hpp"

namespace bc {

// An entry is an object whose "message" is read (json/decode.hpp).
static std::span<const json::Field<Catalogue::Entry>> fieldsOf(Catalogue::Entry*) {
  static constexpr json::Field<Catalogue::Entry> fields[] = {json::field<&Catalogue::Entry::message>("message")};
  return fields;
}

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> preferredLocales = {"en_US", "en_GB", "en", "en_AU", "en_CA"};

const std::string kNone;

using Entry = Catalogue::Entry;

// A repeated key keeps the place of its first entry and takes the value of its last.
bool anyRepeatedKey(const std::vector<Entry>& entries) {
  if (entries.size() <= 32) {  // the usual catalogue: compare pairs rather than sort
    for (std::size_t i = 0; i < entries.size(); ++i)
      for (std::size_t j = i + 1; j < entries.size(); ++j)
        if (entries[i].key == entries[j].key) return true;
    return false;
  }
  std::vector<std::string_view> keys;
  keys.reserve(entries.size());
  for (const Entry& e : entries) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

void collapseRepeatedKeys(std::vector<Entry>& entries) {
  if (!anyRepeatedKey(entries)) return;

  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return entries[a].key < entries[b].key; });
  std::vector<bool> dropped(entries.size());
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    std::size_t j = i;
    while (j + 1 < order.size() && entries[order[j + 1]].key == entries[order[i]].key) ++j;
    if (j == i) continue;
    entries[order[i]] = std::move(entries[order[j]]);
    for (std::size_t k = i + 1; k <= j; ++k) dropped[order[k]] = true;
    i = j;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (dropped[i]) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
}

}  // namespace

bool isPlaceholder(std::string_view text) { return text.starts_with("__MSG_"); }

std::string messageKey(std::string_view msg) {
  if (msg.starts_with("__MSG_")) msg.remove_prefix(6);
  if (msg.size() >= 2 && msg.ends_with("__")) msg.remove_suffix(2);
  return lowerUtf8(msg);
}

// Decoded while scanning: building a tree of every entry costs far more than reading it.
Result<Catalogue> Catalogue::parse(std::string_view bytes) {
  Catalogue c;
  json::Decoder d(bytes);
  auto read = d.decodeWith([&] {
    d.readMembers("catalogue", [&](std::string_view key) {
      Entry& entry = c.entries_.emplace_back();
      entry.key = key;
      d.read(entry);
    });
  });
  if (!read) return Error::wrap("invalid catalogue: ", read.error());
  collapseRepeatedKeys(c.entries_);
  return c;
}

const std::string& Catalogue::lookup(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.key == key && !e.message.empty()) return e.message;
  for (const Entry& e : entries_)
    if (!e.message.empty() && lowersTo(e.key, key)) return e.message;
  return kNone;
}

std::string readMsgFromFile(const fs::path& path, std::string_view key) {
  auto bytes = platform::readFile(path);
  if (!bytes) return kNone;
  auto catalogue = Catalogue::parse(*bytes);
  return catalogue ? catalogue->lookup(key) : kNone;
}

const std::string& LocaleMessages::lookup(Locale& locale, std::string_view key) {
  if (!locale.loaded) {
    if (Result<platform::Dir> folder = cache_.openDir(*localesDir_, locale.name))
      locale.catalogue = cache_.read<Catalogue>(*folder, "messages.json", Catalogue::parse);
    locale.loaded = true;
  }
  return locale.catalogue ? locale.catalogue->lookup(key) : kNone;
}

std::string LocaleMessages::resolve(std::string_view msg) {
  if (!locales_) {
    // One listing serves both passes: a preferred locale is looked at only when it is a real
    // folder here, so a link named like one is not followed either; nor is "_locales" itself
    // when it is a link.
    locales_.emplace();
    if (Result<platform::Dir> folder = cache_.openDir(versionDir_, "_locales")) {
      localesDir_ = std::move(*folder);
      if (auto entries = cache_.list(*localesDir_))
        for (const auto& e : *entries)
          if (e.kind == platform::EntryKind::Directory) locales_->push_back({e.name});
    }
  }
  std::string key = messageKey(msg);
  // Windows opens "EN_us" for "en_US", so a preferred locale is any spelling of its name.
  for (std::string_view preferred : preferredLocales) {
    auto it = std::find_if(locales_->begin(), locales_->end(),
                           [&](const Locale& l) { return ascii::equalFold(l.name, preferred); });
    if (it == locales_->end()) continue;
    if (const std::string& m = lookup(*it, key); !m.empty()) return m;
  }
  // Every locale folder in name order; the preferred ones come round again, already read.
  for (Locale& locale : *locales_)
    if (const std::string& m = lookup(locale, key); !m.empty()) return m;
  return std::string(msg);
}

}  // namespace bc

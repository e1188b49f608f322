#include "inventory/messages.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "base/ascii.hpp"
#include "base/lower.hpp"
#include "json/decode.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> preferredLocales = {"en_US", "en_GB", "en", "en_AU", "en_CA"};

// What is read of an entry: an object whose "message" is read (json/decode.hpp).
struct EntryRead {
  std::string message;
};

std::span<const json::Field<EntryRead>> fieldsOf(EntryRead*) {
  static constexpr json::Field<EntryRead> fields[] = {json::field<&EntryRead::message>("message")};
  return fields;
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
  c.texts_.reserve(bytes.size());  // its names and messages, decoded, are no longer
  EntryRead entry;                 // one buffer for every entry's message on the way
  json::Decoder d(bytes);
  auto read = d.decodeWith([&] {
    d.readMembers("catalogue", [&](std::string_view key) {
      Text name = c.append(key);  // before the entry is read: `key` is the decoder's
      entry.message.clear();
      d.read(entry);
      c.entries_.push_back({name, c.append(entry.message)});
    });
  });
  if (!read) return Error::wrap("invalid catalogue: ", read.error());
  c.collapseRepeatedKeys();
  // A catalogue read outside an extension's version folder is kept between cycles.
  c.texts_.shrink_to_fit();
  c.entries_.shrink_to_fit();
  return c;
}

Catalogue::Text Catalogue::append(std::string_view text) {
  Text t{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size())};
  texts_ += text;
  return t;
}

bool Catalogue::anyRepeatedKey() const {
  if (entries_.size() <= 32) {  // the usual catalogue: compare pairs rather than sort
    // Names of one length usually differ in their last letter ("buttonSave", "buttonSend").
    auto same = [&](Text a, Text b) {
      return a.size == b.size && (a.size == 0 || texts_[a.at + a.size - 1] == texts_[b.at + b.size - 1]) &&
             text(a) == text(b);
    };
    for (std::size_t i = 0; i < entries_.size(); ++i)
      for (std::size_t j = i + 1; j < entries_.size(); ++j)
        if (same(entries_[i].key, entries_[j].key)) return true;
    return false;
  }
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const Entry& e : entries_) keys.push_back(text(e.key));
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// A repeated key keeps the place of its first entry and takes the message of its last. What the
// dropped entries held stays in the buffer, unused.
void Catalogue::collapseRepeatedKeys() {
  if (!anyRepeatedKey()) return;

  auto keyAt = [&](std::size_t i) { return text(entries_[i].key); };
  std::vector<std::size_t> order(entries_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return keyAt(a) < keyAt(b); });
  std::vector<bool> dropped(entries_.size());
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    std::size_t j = i;
    while (j + 1 < order.size() && keyAt(order[j + 1]) == keyAt(order[i])) ++j;
    if (j == i) continue;
    entries_[order[i]].message = entries_[order[j]].message;
    for (std::size_t k = i + 1; k <= j; ++k) dropped[order[k]] = true;
    i = j;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!dropped[i]) entries_[kept++] = entries_[i];
  entries_.resize(kept);
}

// One pass: a member named exactly wins wherever it stands, else the first lower-cased one seen.
// Names are lower-cased only as they are compared, letter by letter: a catalogue is asked a few
// keys, and most of its names differ from one at the first letter, so lowering every name when
// it is read costs more.
std::string_view Catalogue::lookup(std::string_view key) const {
  const Entry* folded = nullptr;
  for (const Entry& e : entries_) {
    if (e.message.size == 0) continue;
    if (text(e.key) == key) return text(e.message);
    if (!folded && lowersTo(text(e.key), key)) folded = &e;
  }
  return folded ? text(folded->message) : std::string_view();
}

std::string readMsgFromFile(const fs::path& path, std::string_view key) {
  auto bytes = platform::readFile(path);
  if (!bytes) return {};
  auto catalogue = Catalogue::parse(*bytes);
  return catalogue ? std::string(catalogue->lookup(key)) : std::string();
}

std::string_view LocaleMessages::lookup(Locale& locale, std::string_view key) {
  if (!locale.loaded) {
    if (Result<platform::Dir> folder = cache_.openDir(*localesDir_, locale.name))
      locale.catalogue = cache_.read<Catalogue>(*folder, "messages.json", Catalogue::parse);
    locale.loaded = true;
  }
  return locale.catalogue ? locale.catalogue->lookup(key) : std::string_view();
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
          if (e.kind == platform::EntryKind::Directory) locales_->push_back({e.name, preferredLocales.size()});
    }
    // Put once in the order every placeholder searches them: the preferred locales, each the
    // first folder of any spelling of its name (Windows opens "EN_us" for "en_US"), then every
    // other folder in name order.
    for (std::size_t rank = 0; rank < preferredLocales.size(); ++rank) {
      auto it = std::find_if(locales_->begin(), locales_->end(),
                             [&](const Locale& l) { return ascii::equalFold(l.name, preferredLocales[rank]); });
      if (it != locales_->end()) it->rank = rank;
    }
    std::stable_sort(locales_->begin(), locales_->end(),
                     [](const Locale& a, const Locale& b) { return a.rank < b.rank; });
  }
  std::string key = messageKey(msg);
  for (Locale& locale : *locales_)
    if (std::string_view m = lookup(locale, key); !m.empty()) return std::string(m);
  return std::string(msg);
}

}  // namespace bc

#include "inventory/messages.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "json/tokenizer.hpp"
#include "base/lower.hpp"
#include "platform/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> preferredLocales = {"en_US", "en_GB", "en", "en_AU", "en_CA"};

const std::string kNone;

using Entry = Catalogue::Entry;

// The message members of one entry object: the exact "message" wins, else the member whose
// name matches without regard to case and comes last (a repeated name keeps its first place
// and takes its last value). Only the chosen member's type counts.
bool readEntry(JsonScanner& s, Entry& entry) {
  struct Candidate {
    std::string key;
    std::string text;
    bool usable = true;  // a string or null
  };
  // Names that differ only in case are rare: the first one needs no list.
  Candidate first;
  std::vector<Candidate> others;
  bool any = false;
  if (!s.open()) return false;
  if (s.empty('}')) return true;
  std::string key;
  for (bool more = true; more;) {
    key.clear();
    if (!s.key(&key)) return false;
    if (!equalFoldAscii(key, "message")) {
      if (!s.skip()) return false;
    } else {
      Candidate* c = &first;
      if (!any) {
        first.key = key;
        any = true;
      } else if (key != first.key) {
        auto it = std::find_if(others.begin(), others.end(), [&](const Candidate& o) { return o.key == key; });
        c = it != others.end() ? &*it : &others.emplace_back(Candidate{key});
      }
      c->text.clear();
      char kind = s.peek();
      if (kind == '"' ? !s.string(&c->text) : !s.skip()) return false;
      c->usable = kind == '"' || kind == 'n';
    }
    if (!s.next('}', more)) return false;
  }
  if (!any) return true;
  Candidate* chosen = others.empty() ? &first : &others.back();
  if (first.key == "message") chosen = &first;
  for (Candidate& o : others)
    if (o.key == "message") chosen = &o;
  entry.message = std::move(chosen->text);
  entry.usable = chosen->usable;
  return true;
}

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

std::optional<Catalogue> loadCatalogue(const fs::path& path) {
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  auto catalogue = Catalogue::parse(*bytes);
  if (!catalogue) return std::nullopt;
  return std::move(*catalogue);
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
  const Error invalid("invalid catalogue");
  JsonScanner s(bytes);
  if (!s.start()) return invalid;
  Catalogue c;
  std::vector<Entry>& entries = c.entries_;
  entries.reserve(32);
  char top = s.peek();
  if (top == '{') {
    if (!s.open()) return invalid;
    if (!s.empty('}')) {
      for (bool more = true; more;) {
        Entry& entry = entries.emplace_back();
        if (!s.key(&entry.key)) return invalid;
        switch (s.peek()) {
          case '{':
            if (!readEntry(s, entry)) return invalid;
            break;
          case 'n':
            if (!s.skip()) return invalid;
            break;
          default:  // any other value is an entry of the wrong shape
            if (!s.skip()) return invalid;
            entry.usable = false;
        }
        if (!s.next('}', more)) return invalid;
      }
    }
  } else if (!s.skip()) {
    return invalid;
  } else if (top != 'n') {
    return invalid;  // valid JSON, but not a catalogue
  }
  if (!s.finished()) return invalid;
  collapseRepeatedKeys(entries);
  for (const Entry& e : entries)
    if (!e.usable) return invalid;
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
  auto catalogue = loadCatalogue(path);
  return catalogue ? catalogue->lookup(key) : kNone;
}

LocaleMessages::LocaleMessages(const WalkPath& versionDir) : localesDir_(versionDir / "_locales") {}

const std::string& LocaleMessages::lookup(Locale& locale, std::string_view key) {
  if (!locale.loaded) {
    locale.catalogue = loadCatalogue((localesDir_ / locale.name / "messages.json").path());
    locale.loaded = true;
  }
  return locale.catalogue ? locale.catalogue->lookup(key) : kNone;
}

std::string LocaleMessages::resolve(std::string_view msg) {
  if (!locales_) {
    // One listing serves both passes: a preferred locale is looked at only when it is a real
    // folder here, so a link named like one is not followed either.
    locales_.emplace();
    if (auto entries = platform::listDir(localesDir_.path()))
      for (auto& e : *entries)
        if (e.kind == platform::EntryKind::Directory) locales_->push_back({std::move(e.name)});
  }
  std::string key = messageKey(msg);
  for (std::string_view preferred : preferredLocales) {
    auto it = std::lower_bound(locales_->begin(), locales_->end(), preferred,
                               [](const Locale& l, std::string_view name) { return l.name < name; });
    if (it == locales_->end() || it->name != preferred) continue;
    if (const std::string& m = lookup(*it, key); !m.empty()) return m;
  }
  // Every locale folder in name order; the preferred ones come round again, from the cache.
  for (Locale& locale : *locales_)
    if (const std::string& m = lookup(locale, key); !m.empty()) return m;
  return std::string(msg);
}

std::string resolveMsg(const fs::path& extRoot, std::string_view msg) {
  return LocaleMessages(WalkPath(extRoot)).resolve(msg);
}

}  // namespace bc

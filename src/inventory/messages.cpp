#include "inventory/messages.hpp"

#include <algorithm>
#include <array>

#include "inventory/lower.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> preferredLocales = {"en_US", "en_GB", "en", "en_AU", "en_CA"};

const std::string kNone;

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

Result<Catalogue> Catalogue::parse(std::string_view bytes) {
  auto tree = json::parse(bytes);
  if (!tree) return tree.error();
  if (auto r = json::expectObject(*tree, "catalogue"); !r) return r.error();
  Catalogue c;
  for (auto it = tree->begin(); it != tree->end(); ++it) {
    if (auto r = json::expectObject(it.value(), "message"); !r) return r.error();
    std::string message;
    if (auto r = json::readField(it.value(), "message", message); !r) return r.error();
    c.entries_.emplace_back(it.key(), std::move(message));
  }
  return c;
}

const std::string& Catalogue::lookup(std::string_view key) const {
  for (const auto& [name, message] : entries_)
    if (name == key && !message.empty()) return message;
  for (const auto& [name, message] : entries_)
    if (!message.empty() && lowersTo(name, key)) return message;
  return kNone;
}

std::string readMsgFromFile(const fs::path& path, std::string_view key) {
  auto catalogue = loadCatalogue(path);
  return catalogue ? catalogue->lookup(key) : kNone;
}

LocaleMessages::LocaleMessages(fs::path versionDir) : localesDir_(std::move(versionDir) / "_locales") {}

const std::string& LocaleMessages::lookup(Locale& locale, std::string_view key) {
  if (!locale.loaded) {
    locale.catalogue = loadCatalogue(localesDir_ / platform::pathFromUtf8(locale.name) / "messages.json");
    locale.loaded = true;
  }
  return locale.catalogue ? locale.catalogue->lookup(key) : kNone;
}

std::string LocaleMessages::resolve(std::string_view msg) {
  if (!locales_) {
    // One listing serves both passes: a preferred locale is looked at only when it is a real
    // folder here, so a link named like one is not followed either.
    locales_.emplace();
    if (auto entries = platform::listDir(localesDir_))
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

std::string resolveMsg(const fs::path& extRoot, std::string_view msg) { return LocaleMessages(extRoot).resolve(msg); }

}  // namespace bc

#pragma once
// Chromium message catalogues ("_locales/<locale>/messages.json") and the resolution of
// "__MSG_key__" placeholders against them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "inventory/read_cache.hpp"
#include "platform/fs/dir.hpp"

namespace bc {

// A text whose first six bytes are "__MSG_".
bool isPlaceholder(std::string_view text);

// The catalogue key of a placeholder: "__MSG_appName__" gives "appname".
std::string messageKey(std::string_view msg);

// One catalogue: its member names and their messages, in document order, every text in one
// buffer: a catalogue is one allocation of its own rather than two per entry.
class Catalogue {
 public:
  // Strict: one entry of another shape makes the whole catalogue unusable.
  static Result<Catalogue> parse(std::string_view bytes);

  // The message of the member named exactly `key` when it is non-empty, else the first
  // non-empty message of a member whose lower-cased name is `key`; empty when none.
  std::string_view lookup(std::string_view key) const;

 private:
  // Places in texts_, which is no longer than the text parsed (a file, bounded well below 4 GiB).
  struct Text {
    std::uint32_t at = 0, size = 0;
  };
  struct Entry {
    Text key, message;
  };
  std::string_view text(Text t) const { return std::string_view(texts_).substr(t.at, t.size); }
  Text append(std::string_view text);
  bool anyRepeatedKey() const;
  void collapseRepeatedKeys();

  std::string texts_;
  std::vector<Entry> entries_;
};

// The message for `key` (already lower-cased) in one catalogue file; empty when the file
// cannot be read or parsed or has no non-empty message for it.
std::string readMsgFromFile(const std::filesystem::path& path, std::string_view key);

// The catalogues of one version folder. "_locales" is listed and each catalogue read and
// parsed at most once, however many placeholders of the manifest are resolved, through `cache`.
class LocaleMessages {
 public:
  // `versionDir` and `cache` are the caller's for as long as this lives.
  LocaleMessages(const platform::Dir& versionDir, ReadCache& cache) : versionDir_(versionDir), cache_(cache) {}

  // The first non-empty message for the placeholder's key from the preferred locales, then
  // from every locale folder in name order; `msg` unchanged when none has one.
  std::string resolve(std::string_view msg);

 private:
  struct Locale {
    std::string name;
    std::size_t rank;  // in the preferred locales; their count for the others
    bool loaded = false;
    std::shared_ptr<const Catalogue> catalogue;  // null when unreadable or unparsable
  };
  std::string_view lookup(Locale& locale, std::string_view key);

  const platform::Dir& versionDir_;
  ReadCache& cache_;
  std::optional<platform::Dir> localesDir_;     // "_locales", held once listed
  std::optional<std::vector<Locale>> locales_;  // the locale folders, listed on first use, in search order
};

}  // namespace bc

#pragma once
// Chromium message catalogues ("_locales/<locale>/messages.json") and the resolution of
// "__MSG_key__" placeholders against them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "inventory/read_cache.hpp"
#include "platform/dir.hpp"

namespace bc {

// A text whose first six bytes are "__MSG_".
bool isPlaceholder(std::string_view text);

// The catalogue key of a placeholder: "__MSG_appName__" gives "appname".
std::string messageKey(std::string_view msg);

// One catalogue: its member names and their messages, in document order.
class Catalogue {
 public:
  // Strict: one entry of another shape makes the whole catalogue unusable.
  static Result<Catalogue> parse(std::string_view bytes);

  // The message of the member named exactly `key` when it is non-empty, else the first
  // non-empty message of a member whose lower-cased name is `key`; empty when none.
  const std::string& lookup(std::string_view key) const;

  // Keeps only the members `lookup` can give for `keys` (lower-cased), in their order: what a
  // catalogue kept between cycles needs.
  void keepOnly(const std::vector<std::string>& keys);

  struct Entry {
    std::string key;
    std::string message;
  };

 private:
  std::vector<Entry> entries_;
};

// The message for `key` (already lower-cased) in one catalogue file; empty when the file
// cannot be read or parsed or has no non-empty message for it.
std::string readMsgFromFile(const std::filesystem::path& path, std::string_view key);

// The catalogues of one version folder. "_locales" is listed and each catalogue read and
// parsed at most once, however many placeholders of the manifest are resolved; through `cache`,
// not at all while they are unchanged since an earlier cycle.
class LocaleMessages {
 public:
  // `versionDir` and `cache` are the caller's for as long as this lives. `keys` are the keys of
  // every placeholder that may be resolved: catalogues are kept only with their messages.
  LocaleMessages(const platform::Dir& versionDir, ReadCache& cache, std::vector<std::string> keys)
      : versionDir_(versionDir), cache_(cache), keys_(std::move(keys)) {}

  // The first non-empty message for the placeholder's key from the preferred locales, then
  // from every locale folder in name order; `msg` unchanged when none has one.
  std::string resolve(std::string_view msg);

 private:
  // A catalogue as kept: the members for `keys`.
  struct KeptCatalogue {
    Catalogue catalogue;
    std::vector<std::string> keys;
  };
  struct Locale {
    std::string name;
    bool loaded = false;
    std::shared_ptr<const KeptCatalogue> catalogue;  // null when unreadable or unparsable
  };
  const std::string& lookup(Locale& locale, std::string_view key);

  const platform::Dir& versionDir_;
  ReadCache& cache_;
  std::vector<std::string> keys_;
  std::optional<platform::Dir> localesDir_;     // "_locales", held once listed
  std::optional<std::vector<Locale>> locales_;  // the locale folders, listed on first use
};

// resolve() of a fresh LocaleMessages of `extRoot`, the version folder.
std::string resolveMsg(const std::filesystem::path& extRoot, std::string_view msg);

}  // namespace bc

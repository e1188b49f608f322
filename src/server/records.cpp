#include "server/records.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "json/decode.hpp"

namespace bc {

namespace {

// Every word the agent gives a record's fixed-vocabulary members, in byte order for a binary search.
constexpr std::array<std::string_view, 29> kRecordWords = {"admin",
                                                           "bad_signature",
                                                           "blocked",
                                                           "command_line",
                                                           "critical",
                                                           "development",
                                                           "high",
                                                           "listed",
                                                           "low",
                                                           "malware",
                                                           "medium",
                                                           "minor_policy_violation",
                                                           "modified",
                                                           "normal",
                                                           "other",
                                                           "pending",
                                                           "policy",
                                                           "policy_violation",
                                                           "potentially_unwanted",
                                                           "preferences_file",
                                                           "registry",
                                                           "security_vulnerability",
                                                           "sideload",
                                                           "soft_blocked",
                                                           "store",
                                                           "unlisted",
                                                           "unsigned",
                                                           "user",
                                                           "verified"};
static_assert(std::ranges::is_sorted(kRecordWords));

}  // namespace

SharedText recordWord(std::string_view word) {
  static const std::array<SharedText, kRecordWords.size()> shared = [] {
    std::array<SharedText, kRecordWords.size()> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = kRecordWords[i];
    return texts;
  }();
  auto at = std::lower_bound(kRecordWords.begin(), kRecordWords.end(), word);
  if (at != kRecordWords.end() && *at == word) return shared[std::size_t(at - kRecordWords.begin())];
  return word;
}

void boundRecord(Extension& e) {
  for (std::string* text : {&e.Name, &e.Version}) utf8::truncate(*text, kMaxNameBytes);
  if (e.ProfileName.size() > kMaxNameBytes) {  // only then: the profile's other records keep sharing it
    std::string name = e.ProfileName;
    utf8::truncate(name, kMaxNameBytes);
    e.ProfileName = name;
  }
  utf8::truncate(e.Description, kMaxDescriptionBytes);
  utf8::truncate(e.InstallPath, kMaxPathBytes);
  utf8::truncate(e.UpdateUrl, kMaxPathBytes);
  if (e.DisableReasons.size() > kMaxDisableReasons) e.DisableReasons.resize(kMaxDisableReasons);
  for (std::string& reason : e.DisableReasons) utf8::truncate(reason, kMaxNameBytes);
  auto bound = [](std::vector<std::string>& list) {
    if (list.size() > kMaxListItems) list.resize(kMaxListItems);
    for (std::string& item : list) utf8::truncate(item, kMaxNameBytes);
  };
  for (StringList* list : {&e.Permissions, &e.HostPermissions})
    if (*list) bound(**list);
  for (std::vector<std::string>* list : {&e.GrantedPermissions, &e.GrantedHostPermissions, &e.RiskReasons})
    bound(*list);
  if (e.ModifiedFiles.size() > kMaxModifiedFiles) e.ModifiedFiles.resize(kMaxModifiedFiles);
  for (std::string& path : e.ModifiedFiles) utf8::truncate(path, kMaxPathBytes);
}

// Gives the writer back so that the caller's chain can go on after either value.
static json::Writer& timeOrNull(json::Writer& w, const std::optional<UtcTime>& t) { return t ? w.time(*t) : w.null(); }

// One member a line reads as the record it writes.
// clang-format off
void writeJson(json::Writer& w, const Extension& e) {
  w.beginObject()
      .key("hostname").string(e.Hostname)
      .key("platform").string(e.Platform)
      .key("username").string(e.Username)
      .key("browser").string(e.Browser)
      .key("extension_id").string(e.ExtID)
      .key("name").string(e.Name)
      .key("version").string(e.Version)
      .key("description").string(e.Description)
      .key("enabled").boolean(e.Enabled)
      .key("install_path").string(e.InstallPath)
      .key("permissions").stringList(e.Permissions)
      .key("host_permissions").stringList(e.HostPermissions)
      .key("manifest_version").integer(e.ManifestVersion)
      .key("collected_at").time(e.CollectedAt)
      .key("profile").string(e.Profile)
      .key("profile_name").string(e.ProfileName)
      .key("channel").string(e.Channel)
      .key("disable_reasons").stringList(e.DisableReasons)
      .key("install_type").string(e.InstallType)
      .key("from_webstore").boolean(e.FromWebstore)
      .key("installed_at");
  timeOrNull(w, e.InstalledAt).key("updated_at");
  timeOrNull(w, e.UpdatedAt)
      .key("store_status").string(e.StoreStatus)
      .key("blocklist_state").string(e.BlocklistState)
      .key("developer_mode").boolean(e.DeveloperMode)
      .key("granted_permissions").stringList(e.GrantedPermissions)
      .key("granted_host_permissions").stringList(e.GrantedHostPermissions)
      .key("update_url").string(e.UpdateUrl)
      .key("risk").string(e.Risk)
      .key("risk_reasons").stringList(e.RiskReasons)
      .key("integrity").string(e.Integrity)
      .key("modified_files").stringList(e.ModifiedFiles)
      .key("install_origin").string(e.InstallOrigin)
      .endObject();
}

std::size_t encodedSize(const Extension& e) {
  json::Writer w;
  writeJson(w, e);
  Result<std::string> text = w.finish();
  return (text ? text->size() : 0) + 1;
}

namespace {

// The most a text's bytes take once written: a byte the writer may escape (a control character,
// a quote, a backslash, "<", ">", "&", any byte of a character beyond ASCII) as its longest
// escape, six bytes ("\u003c", "\ufffd" for a byte of no character); any other as itself.
std::size_t writtenAtMost(std::string_view text) {
  constexpr std::size_t kLongestEscape = 6;
  std::size_t escaped = 0;
  for (unsigned char c : text)
    escaped += c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  return text.size() + (kLongestEscape - 1) * escaped;
}

// What a record of empty texts takes with the widest of everything else: lists absent ("null"
// is wider than "[]"), false, the widest number and times with all nine decimals.
std::size_t frameBytes() {
  Extension widest;
  widest.ManifestVersion = INT64_MIN;
  widest.CollectedAt = UtcTime{946'684'800, 999'999'999};
  widest.InstalledAt = widest.UpdatedAt = widest.CollectedAt;
  return encodedSize(widest);
}

}  // namespace

std::size_t encodedSizeAtMost(const Extension& e) {
  static const std::size_t frame = frameBytes();
  constexpr std::size_t kItemFrame = 3;  // its quotes and a comma
  std::size_t size = frame;
  for (std::string_view t : {e.Hostname.view(), e.Platform.view(), e.Username.view(), e.Browser.view(),
                             std::string_view(e.ExtID), std::string_view(e.Name), std::string_view(e.Version),
                             std::string_view(e.Description), std::string_view(e.InstallPath), e.Profile.view(),
                             e.ProfileName.view(), e.Channel.view(), std::string_view(e.InstallType),
                             std::string_view(e.StoreStatus), std::string_view(e.BlocklistState),
                             std::string_view(e.UpdateUrl), std::string_view(e.Risk), std::string_view(e.Integrity),
                             std::string_view(e.InstallOrigin)})
    size += writtenAtMost(t);
  for (const StringList* list : {&e.Permissions, &e.HostPermissions})
    if (*list)
      for (const std::string& item : **list) size += kItemFrame + writtenAtMost(item);
  for (const std::vector<std::string>* list : {&e.DisableReasons, &e.GrantedPermissions, &e.GrantedHostPermissions, &e.RiskReasons,
                                                   &e.ModifiedFiles})
    for (const std::string& item : *list) size += kItemFrame + writtenAtMost(item);
  return size;
}

Result<std::string> encodeReport(const Report& r) {
  json::Writer w;
  w.beginObject()
      .key("agent_version").string(r.AgentVersion)
      .key("collected_at").time(r.CollectedAt)
      .key("hostname").string(r.Hostname)
      .key("platform").string(r.Platform)
      .key("username").string(r.Username)
      .key("extensions");
  // An absent list is written as null and an empty one as [], so the two stay distinct for the
  // reader.
  if (r.Extensions) {
    w.beginArray();
    for (const Extension& e : *r.Extensions) writeJson(w, e);
    w.endArray();
  } else {
    w.null();
  }
  w.endObject();
  // A writer error travels to the caller, and send() then returns it without making a request.
  return w.finish();
}
// clang-format on

static std::span<const json::Field<BlockedExt>> fieldsOf(BlockedExt*) {
  static constexpr json::Field<BlockedExt> fields[] = {
      json::field<&BlockedExt::ExtID>("ext_id"),
      json::field<&BlockedExt::Name>("name"),
      json::field<&BlockedExt::Reason>("reason"),
  };
  // The span only points at the table, which is static so that it outlives the call.
  return fields;
}

// The pointer is never read; its type alone picks the overload.
static std::span<const json::Field<CommandsResponse>> fieldsOf(CommandsResponse*) {
  static constexpr json::Field<CommandsResponse> fields[] = {
      json::field<&CommandsResponse::Blocked>("blocked"),
      json::field<&CommandsResponse::Allowed>("allowed"),
      json::field<&CommandsResponse::PolicyMode>("policy_mode"),
      json::field<&CommandsResponse::OrgName>("org_name"),
      json::field<&CommandsResponse::AppStorePolicy>("app_store_policy"),
  };
  return fields;
}

Result<CommandsResponse> decodeCommands(std::string_view body) {
  CommandsResponse out;
  // On failure the partly filled `out` is discarded and the error returned, so a bad body cannot
  // pass for an empty policy.
  if (auto r = json::decode(body, out, json::Trailing::FirstValueOnly); !r) return r.error();
  return out;
}

// clang-format off
std::string encodeRemovalEvent(const Extension& ext, std::string_view status, std::string_view eventId) {
  // The status and event ID come from the caller, the rest from the record; postRemovalEvent sends
  // the finished text as its body.
  json::Writer w;
  w.beginObject()
      .key("browser").string(ext.Browser)
      .key("ext_id").string(ext.ExtID)
      .key("ext_name").string(ext.Name)
      .key("hostname").string(ext.Hostname)
      .key("status").string(status)
      .key("event_id").string(eventId)
      .endObject();
  return std::move(w.finish().value());
}

std::string encodeGoodbye(std::string_view hostname) {
  json::Writer w;
  w.beginObject().key("hostname").string(hostname).endObject();
  return std::move(w.finish().value());
}
// clang-format on

}  // namespace bc

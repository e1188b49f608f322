#pragma once
// The records exchanged with the management server and passed between inventory,
// enforcement and removal, with their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/shared_text.hpp"
#include "base/time.hpp"
#include "json/writer.hpp"

namespace bc {

using StringList = std::optional<std::vector<std::string>>;  // absent (null) vs present, maybe empty

// Whose a record is (host, platform, user, browser, channel, profile, its name, the folder's
// owner) is the same for every record of a profile: those members are shared texts.
struct Extension {
  SharedText Hostname;
  SharedText Platform;
  SharedText Username;
  SharedText Browser;
  std::string ExtID;
  std::string Name;
  std::string Version;
  std::string Description;
  bool Enabled = false;
  std::string InstallPath;
  StringList Permissions;
  StringList HostPermissions;
  std::int64_t ManifestVersion = 0;
  UtcTime CollectedAt;
  // What the browser itself records of the extension, beside what lies on disk.
  SharedText Profile;                       // the profile's folder name
  SharedText ProfileName;                   // the name the browser shows for it; empty when none
  SharedText Channel;                       // Chromium family: "stable", "beta", "dev", "canary", "nightly"
  std::vector<std::string> DisableReasons;  // empty when enabled
  SharedText InstallType;                   // "normal", "admin", "development", "sideload", "other"
  bool FromWebstore = false;
  std::optional<UtcTime> InstalledAt;  // null where the browser records none
  std::optional<UtcTime> UpdatedAt;
  // What the browser knows of the extension's danger.
  SharedText StoreStatus;      // the store's view: "listed", "unlisted", "malware", "policy_violation",
                               // "minor_policy_violation"; empty where none is recorded
  SharedText BlocklistState;   // the browser's blocklist verdict; empty when none
  bool DeveloperMode = false;  // the profile's developer-mode switch
  std::vector<std::string> GrantedPermissions;      // what the person granted, beside what is asked
  std::vector<std::string> GrantedHostPermissions;  // and the sites granted
  std::string UpdateUrl;                            // the manifest's; empty when none
  SharedText Risk;                                  // "low", "medium", "high", "critical"
  std::vector<std::string> RiskReasons;             // the permissions and facts that set it
  // Whether its files are the ones its store signed: "verified", "modified", "unsigned",
  // "bad_signature", "pending"; and the files that differ, are missing or were added.
  SharedText Integrity;
  std::vector<std::string> ModifiedFiles;
  SharedText InstallOrigin;  // "registry", "preferences_file", "policy", "command_line", "store", "user", ""
  // Not sent: the account that owns the user folder the record was found in (its profile-list
  // SID), empty when nobody's does. A removal warns and closes the browsers of this person alone.
  SharedText OwnerSid;
};

// A word of the fixed-vocabulary members above (install type, store status, blocklist state,
// risk, integrity, install origin) as a shared text: each word the agent sets is held once, and
// every record set to it points there rather than holding a text of its own. Any other word
// gets a text of its own.
SharedText recordWord(std::string_view word);

struct Report {
  std::string AgentVersion;
  UtcTime CollectedAt;
  std::string Hostname;
  std::string Platform;
  std::string Username;
  std::optional<std::vector<Extension>> Extensions;
};

struct BlockedExt {
  std::string ExtID;
  std::string Name;
  std::string Reason;
};

struct CommandsResponse {
  std::optional<std::vector<BlockedExt>> Blocked;
  std::optional<std::vector<BlockedExt>> Allowed;
  std::string PolicyMode;
  std::string OrgName;
  std::string AppStorePolicy;
};

// What one record may carry: its texts come from users' files, and a report, a removal event or a
// log line made of them must stay small whatever those files hold.
inline constexpr std::size_t kMaxNameBytes = 1024;         // a name, a version, a list item
inline constexpr std::size_t kMaxDescriptionBytes = 4096;  // a description
inline constexpr std::size_t kMaxPathBytes = 4096;         // an install path, an update URL
inline constexpr std::size_t kMaxListItems = 256;          // permissions, host permissions
inline constexpr std::size_t kMaxModifiedFiles = 32;       // the first, in path order
inline constexpr std::size_t kMaxDisableReasons = 34;      // Chromium's 26 named reasons, 8 others
inline constexpr std::size_t kMaxRecordsPerProfile = 1000;
// What one report may carry. It is one request under a time limit of 30 s, sent every minute: a
// report a server refuses as too large, or cannot take in that time, fails every cycle and
// hides every person's extensions. 16 MiB is the agent's own bound on what it takes from the
// server, lies well within the request limits servers are set up with by default (IIS and
// ASP.NET Core take 30,000,000 bytes), and crosses a 5 Mbit/s link in the time limit; an ordinary
// record is about 1 KB, so it holds some 15,000 of them. One user's files may fill at most a
// quarter of it.
inline constexpr std::size_t kMaxRecordsPerUser = 2000;
inline constexpr std::size_t kMaxUserBytes = 4u << 20;
inline constexpr std::size_t kMaxReportRecords = 20000;
inline constexpr std::size_t kMaxReportBytes = 16u << 20;
// Of kMaxReportBytes, what the report's own members may take beside its records.
inline constexpr std::size_t kReportHeaderBytes = 64u << 10;

// Cuts each text and list of `e` to its bound (a text at a character's boundary).
void boundRecord(Extension& e);
// The bytes `e` takes in a report, with the comma that separates it from the next.
std::size_t encodedSize(const Extension& e);
// At least encodedSize(e), found without writing it: each byte of text as its longest escape.
std::size_t encodedSizeAtMost(const Extension& e);

void writeJson(json::Writer& w, const Extension& e);
Result<std::string> encodeReport(const Report& r);

// The policy as the server answers it: only the first JSON value of the body is read.
Result<CommandsResponse> decodeCommands(std::string_view body);

// The removal event ("removed" or "failed"), its keys in byte order and then its own ID, which
// tells the server a resent event from a new one; and the goodbye message.
std::string encodeRemovalEvent(const Extension& ext, std::string_view status, std::string_view eventId);
std::string encodeGoodbye(std::string_view hostname);

// One condemned extension: the installed record that is to go, and the policy entry that
// condemns it (for one missing from the allowed list, an entry the planner makes).
struct removalTarget {
  Extension ext;
  BlockedExt blocked;
  std::string eventId;  // once the removal is recorded: the ID of the event it will send
};

}  // namespace bc

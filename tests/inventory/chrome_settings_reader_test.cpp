// The preference reader against what the whole-tree reader it replaced gave on tricky files: the
// expected dumps below are that reader's output, taken before it was removed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "inventory/chrome_settings.hpp"

namespace bc {
namespace {

// Chromium's form of an extension ID is 32 letters from a to p. The dumps show its first four,
// "aapb".
constexpr std::string_view kId = "aapbdbdomjkkjkaonfhkkikfgjllcleb";

// Wraps one entry in the smallest file that holds it. The text is inserted as it stands, so a case
// can close its own object and add a second member to "settings", which is how the repeated IDs
// are written. The three closing braces end settings, extensions and the root.
std::string prefs(std::string_view entry) {
  return R"({"extensions":{"settings":{")" + std::string(kId) + R"(":)" + std::string(entry) + "}}}";
}

// Every member of what was read, one per line, present ones only; or the error's being.
std::string dump(const Result<ChromeSettings>& settings) {
  // A failed parse gives "error", while a file that parses but holds nothing of interest gives an
  // empty string. The table relies on that difference.
  if (!settings) return "error";
  std::string out;
  // Prints a member only if it holds a value, so a member that was passed over leaves no trace,
  // and an entry without any shows as "aapb:" alone.
  auto put = [&](std::string_view name, const auto& value) {
    if (value) out += fmt::format(" {}={}", name, *value);
  };
  auto putTime = [&](std::string_view name, const std::optional<UtcTime>& t) {
    // The nanoseconds are a plain count without padding, not a decimal fraction: a whole second
    // prints as "1695526400.0" and half a second would end in ".500000000".
    if (t) out += fmt::format(" {}={}.{}", name, t->unixSeconds, t->nanos);
  };
  auto putList = [&](std::string_view name, const auto& list) {
    // An empty list still prints, as "apis=[]", which keeps it apart from a list that was not
    // recorded.
    if (list) out += fmt::format(" {}=[{}]", name, fmt::join(*list, ","));
  };
  // The profile-wide switch comes before the entries on a line of its own, and is left out when no
  // boolean was read.
  if (settings->developerMode) out += fmt::format("developer_mode={}\n", *settings->developerMode);
  for (const auto& [id, s] : settings->entries) {
    out += id.substr(0, 4) + ":";
    // The order of these calls is the order of members in the expected strings, whatever their
    // order in the file. Moving or adding one changes the expected text of every case that has the
    // member.
    put("state", s.state);
    putList("reasons", s.disableReasons);
    put("location", s.location);
    // Shows the full length but at most 40 characters, so the case with a 100000-byte path proves
    // nothing was cut and stays readable.
    if (s.path) out += fmt::format(" path({})={}", s.path->size(), s.path->substr(0, 40));
    put("webstore", s.fromWebstore);
    putTime("first", s.firstInstalled);
    putTime("installed", s.installed);
    putTime("updated", s.lastUpdated);
    put("manifest", s.rare().manifest);
    if (s.rare().recordedName)
      out += fmt::format(" name({})={}", s.rare().recordedName->size(), s.rare().recordedName->substr(0, 20));
    put("version", s.rare().recordedVersion);
    put("store", s.storeStatus);
    put("blocklisted", s.rare().blocklisted);
    put("safe_browsing", s.rare().safeBrowsingState);
    put("telemetry", s.rare().telemetryState);
    put("omaha", s.rare().omahaStates);
    putList("apis", s.grantedApis);
    putList("hosts", s.grantedHosts);
    out += "\n";
  }
  return out;
}

// Makes that many arrays inside each other. The objects around them count towards the depth of the
// file too: nested(500) under the root object makes 501 levels, which is accepted, and nested(600)
// makes 601, which is refused even though no wanted member lies there.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ChromeSettingsReader, GivesWhatTheTreeReaderGave) {
  // The second ID, 32 times c, is also of valid form, so cases using it test which entries survive
  // and not the check on IDs.
  const std::string id(kId), other(32, 'c');
  // The path is kept at its full 100000 bytes, while the 5000-byte manifest name is cut to 1024.
  // The same long text also serves as an unknown key, which has to be skipped without harm.
  const std::string hugePath(100'000, 'p'), hugeName(5000, 'n');
  // When a key is repeated, a last value of the wrong type usually clears what came before:
  // "extensions" followed by 3 leaves nothing, and a manifest followed by 7 is gone. An extension
  // ID differs, as a later value that is no object leaves the earlier entry standing, hence
  // "location=1".
  struct Case {
    // Reasons given as a number are split into bits, 5 becoming 1 and 4, and a negative number
    // gives none. In a list, only integers count, each once. Times are microseconds since 1601:
    // 13340000000000000 is 13340000000 seconds, less the 11644473600 up to 1970, which gives
    // 1695526400. A kept manifest is written out again with sorted keys and the last of repeated
    // ones, but numbers as they were, such as 1.50.
    std::string what, file, want;
  } cases[] = {
      // Repeated keys: the last wins, whole, at every level.
      {"an ID repeated", prefs(R"({"location":1,"path":"a"}, ")" + id + R"(": {"state":0})"), "aapb: state=0\n"},
      {"an ID repeated, the last not an object", prefs(R"({"location":1}, ")" + id + R"(": 5)"), "aapb: location=1\n"},
      {"extensions repeated, the last no object",
       R"({"extensions":{"ui":{"developer_mode":true},"settings":{")" + id + R"(":{}}},"extensions":3})", ""},
      {"extensions repeated, both objects",
       R"({"extensions":{"ui":{"developer_mode":true},"settings":{")" + id +
           R"(":{"location":1}}},)"
           R"("extensions":{"settings":{")" +
           other + R"(":{"location":2}}}})",
       "cccc: location=2\n"},
      {"settings repeated, the last an array",
       R"({"extensions":{"settings":{")" + id + R"(":{}},"ui":{"developer_mode":false},"settings":[]}})",
       "developer_mode=false\n"},
      {"developer mode repeated, the last no bool",
       R"({"extensions":{"ui":{"developer_mode":true,"developer_mode":"yes"}}})", ""},
      {"ui repeated", R"({"extensions":{"ui":{"developer_mode":true},"ui":{}}})", ""},
      {"members repeated",
       prefs(R"({"location":4,"location":"x","path":"a","path":"b","state":1,"state":0,)"
             R"("disable_reasons":[1],"disable_reasons":null,"from_webstore":true,"from_webstore":false})"),
       "aapb: state=0 path(1)=b webstore=false\n"},
      // Members of unexpected types are passed over.
      {"wrong types",
       prefs(R"({"state":"1","location":1.5,"path":7,"from_webstore":1,"disable_reasons":"x",)"
             R"("first_install_time":13340000000000000,"install_time":true,"last_update_time":"x",)"
             R"("blacklist":"true","blacklist_state":[],"cws-info":[],"active_permissions":"all",)"
             R"("manifest":"{}","omaha_blocklist_state":{}})"),
       "aapb:\n"},
      {"numbers that are no integers",
       prefs(
           R"({"state":1e0,"location":-0,"blacklist_state":9223372036854775808,"disable_reasons":[1.0,2,2,"4",-8,1e2]})"),
       "aapb: reasons=[2,-8] location=0\n"},
      {"reasons as bits", prefs(R"({"disable_reasons":5,"state":0})"), "aapb: state=0 reasons=[1,4]\n"},
      {"reasons as negative bits", prefs(R"({"disable_reasons":-1})"), "aapb:\n"},
      // The manifest kept is an unpacked extension's, wherever its location is written.
      {"manifest before the location",
       prefs(R"({"manifest":{"version":"1","name":"N","b":[1,{"c":null}],"name":"M"},"location":4})"),
       "aapb: location=4 manifest={\"b\":[1,{\"c\":null}],\"name\":\"M\",\"version\":\"1\"} name(1)=M version=1\n"},
      {"manifest of a packed extension", prefs(R"({"location":1,"manifest":{"name":"N","version":"1"}})"),
       "aapb: location=1 name(1)=N version=1\n"},
      {"manifest repeated, the last no object", prefs(R"({"location":4,"manifest":{"name":"A"},"manifest":7})"),
       "aapb: location=4\n"},
      {"manifest name of a wrong type", prefs(R"({"manifest":{"name":1,"version":"2","version":null}})"), "aapb:\n"},
      {"manifest with escapes",
       prefs(R"({"location":8,"manifest":{"name":"\u003c\ud83d\ude00\"","k":1.50,"e":{},"a":[]}})"),
       "aapb: location=8 manifest={\"a\":[],\"e\":{},\"k\":1.50,\"name\":\"\\u003c\360\237\230\200\\\"\"} "
       "name(6)=<\360\237\230\200\"\n"},
      // Granted permissions: explicit hosts before scriptable ones whatever their order, each once.
      {"granted permissions",
       prefs(R"({"active_permissions":{"scriptable_host":["h2","h3"],"api":["x"],"explicit_host":["h1","h2"],)"
             R"("api":["a",{"socket":[1],"b":2,"socket":3},"a",3,null]}})"),
       "aapb: apis=[a,socket,b] hosts=[h1,h2,h3]\n"},
      {"granted permissions repeated, the last no object",
       prefs(R"({"active_permissions":{"api":["a"]},"active_permissions":"x"})"), "aapb:\n"},
      {"granted permissions with lists of wrong types",
       prefs(R"({"active_permissions":{"api":{"a":1},"explicit_host":"h","scriptable_host":[["h"]]}})"),
       "aapb: apis=[] hosts=[]\n"},
      {"store status",
       prefs(R"({"cws-info":{"is-present":false,"is-present":true,"is-live":true,"violation-type":2}})"),
       "aapb: store=policy_violation\n"},
      {"store status, presence of a wrong type", prefs(R"({"cws-info":{"is-present":1,"is-live":true}})"), "aapb:\n"},
      {"store status repeated",
       prefs(R"({"cws-info":{"is-present":false},"cws-info":{"is-present":true,"is-live":true}})"),
       "aapb: store=listed\n"},
      {"blocklist states",
       prefs(R"({"blacklist":true,"blacklist_state":3,"extension_telemetry_service_blocklist_state":1,)"
             R"("omaha_blocklist_state":6})"),
       "aapb: blocklisted=true safe_browsing=3 telemetry=1 omaha=6\n"},
      {"times",
       prefs(R"({"first_install_time":"13340000000000000","install_time":"99999999999999999999",)"
             R"("last_update_time":"13350000000500000","last_update_time":"0"})"),
       "aapb: first=1695526400.0\n"},
      // Depth and size.
      {"deep nesting within the bound, elsewhere",
       R"({"a":)" + nested(500) + R"(,"extensions":{"settings":{")" + id + R"(":{"x":)" + nested(400) +
           R"(,"state":1}}}})",
       "aapb: state=1\n"},
      {"nesting past the bound, where nothing is read", R"({"a":)" + nested(600) + R"(,"extensions":{}})", "error"},
      {"huge strings",
       prefs(R"({"path":")" + hugePath + R"(","manifest":{"name":")" + hugeName + R"("},)" + "\"" + hugeName +
             R"(":1})"),
       "aapb: path(100000)=pppppppppppppppppppppppppppppppppppppppp name(1024)=nnnnnnnnnnnnnnnnnnnn\n"},
      {"IDs not of Chromium's form",
       R"({"extensions":{"settings":{"Temp":{},"AAPBDBDOMJKKJKAONFHKKIKFGJLLCLEB":{},"aapbdbdomjkkjkaonfhkkikfgjllcle":{},)"
       R"(")" +
           other + R"(":null}}})",
       ""},
      {"keys written with escapes",
       R"({"ext\u0065nsions":{"settings":{"\u0061apbdbdomjkkjkaonfhkkikfgjllcleb":{"st\u0061te":1}}}})",
       "aapb: state=1\n"},
      {"the parts of the way of other types", R"({"extensions":{"ui":[],"settings":"x"}})", ""},
      // Files that are no JSON object, or no JSON at all.
      {"an array", "[]", "error"},
      {"a string", R"("x")", "error"},
      {"a number", "3", "error"},
      {"null", "null", "error"},
      {"nothing", "", "error"},
      {"cut short", R"({"extensions":{"settings":{)", "error"},
      {"trailing text", "{} x", "error"},
      {"a byte-order mark", "\xEF\xBB\xBF{}", "error"},
      {"bad UTF-8 in a string passed over", "{\"a\":\"\xC3\x28\"}", "error"},
      {"a duplicate-free empty object", "{}", ""},
  };
  // Comparing the whole dump means a member that appears unexpectedly fails a case just as a
  // missing one does. Errors count for the whole file, so bad UTF-8 in a string nobody reads still
  // gives "error".
  for (const Case& c : cases) EXPECT_EQ(dump(parseChromeSettings(c.file)), c.want) << c.what;
}

}  // namespace
}  // namespace bc

#!/usr/bin/env bash
# A whole cycle with removals on the real exe under Wine: the devserver's blocklist condemns a
# Chrome extension and a Firefox add-on of the two-user machine, whose two browsers run in the
# console session (Chrome installed for alice alone). The cycle reports, writes the policies,
# tells the session the policy changed and warns it of the removal (Wine's own trace shows the
# message box asked for; powershell is a recording stand-in for the balloon); the worker waits its
# 30 seconds for real, ends the browser processes it found, blocks and deletes the extension with
# its traces in the preference files, starts each browser again from the executable that ran, in
# its session, and reports each removal. taskkill, tasklist and schtasks are recording stand-ins
# that must stay unused.
source "$(dirname "$0")/lib.sh"
new_machine removal
SYS32="$DRIVE_C/windows/system32"
cp -a "$BC_SOURCE/tests/e2e/machine/users/." "$DRIVE_C/users/"
chrome_data="$DRIVE_C/users/alice/AppData/Local/Google/Chrome/User Data"
profile="$DRIVE_C/users/alice/AppData/Roaming/Mozilla/Firefox/Profiles/k2j4x9.default-release"
tabs=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb slides=aapocclcgogkmnckokdopfmhonfmgoek ublock=uBlock0@raymondhill.net

# The browsers' own records of the condemned extensions, beside those of extensions that stay.
cat >"$chrome_data/Default/Preferences" <<EOF
{"extensions":{"settings":{"$tabs":{"state":1},"$slides":{"state":1}},"pinned_extensions":["$tabs","$slides"]},
 "prefs":{"tracked_preferences_reset":["extensions.settings.$tabs"]},"updateclientdata":{"apps":{"$tabs":{"cohort":"1"}}}}
EOF
cat >"$chrome_data/Default/Secure Preferences" <<EOF
{"extensions":{"settings":{"$tabs":{"state":1}},"install_signature":{"ids":["$tabs","$slides"]}}}
EOF
echo '{"extensions":{"settings":{"cccccccccccccccccccccccccccccccc":{"state":1}}}}' >"$chrome_data/Profile 1/Preferences"
cp "$chrome_data/Profile 1/Preferences" "$E2E_OUT/profile1-before"
echo "{\"extensions\":{\"settings\":{\"$tabs\":{},\"$slides\":{}}},\"browser\":{\"enabled_labs_experiments\":[]}}" \
  >"$chrome_data/Local State"
# The window state of the add-on's toolbar button (named by its ID and by its widget ID) beside
# that of the window, which stays.
cat >"$profile/xulstore.json" <<EOF
{"chrome://browser/content/browser.xhtml":{"$ublock-browser-action":{"attr":"1"},
 "sidebar-box":{"sidebarcommand":"ublock0_raymondhill_net-sidebar-action"},"main-window":{"width":"900"}}}
EOF
echo "mozLz40" >"$profile/addonStartup.json.lz4"

# A Chrome run from outside every place an installer puts it, as alice could from a share.
TOOLS_CHROME='C:\Tools\chrome.exe'
run_browsers "$TOOLS_CHROME"

DEVSERVER_POLICY="$E2E_OUT/policy.json"
cat >"$DEVSERVER_POLICY" <<EOF
{"blocked":[{"ext_id":"$tabs","name":"Tabs Tamer","reason":"Reads every page you visit"},
            {"ext_id":"$ublock","name":"uBlock Origin","reason":"Not approved"}],
 "policy_mode":"blocklist","org_name":"Example Org"}
EOF
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

# One cycle and its worker: over when both removals have reached the server. Wine's message box
# service is a stub that says what it was asked, on the error stream.
WINEDEBUG=-all,fixme+wtsapi start_agent
await "$ERR" "Waiting 30s before removal of 2 extension(s)"
for _ in $(seq 900); do [ "$(count "$DEVSERVER_DATA/removed.jsonl" '^')" = 2 ] && break; sleep 0.1; done
stop_agent

# The log, stage by stage, in order. The browsers are taken one after the other, in either order.
expect_in_order() {
  local missing
  missing=$(printf '%s\n' "$@" | awk 'NR == FNR { want[++n] = $0; next }
    i < n && index($0, want[i + 1]) { i++ }
    END { if (i < n) print want[i + 1] }' - "$ERR")
  [ -z "$missing" ] || fail "the log lacks, or has out of order: $missing"
}
c='C:\Users\alice\AppData\Local\Google\Chrome\User Data'
expect_in_order "Collected 7 extensions" "Report sent successfully" \
  "registry: disabled Edge extension sync via policy" "registry: disabled Chrome sync and sign-in via policy" \
  "registry: blocked $tabs in Edge policy" "registry: blocked $tabs in Brave policy" \
  "registry: applied Firefox extension policy via registry" \
  "registry: cleared allowlist policy for Brave" \
  "Policy: the organisation's extension policy changed for Edge, Chrome, Brave, Chromium, Firefox; telling sessions 1 to restart their browsers" \
  "notify: session 1: balloon started" \
  "notify: session 1: balloon started" \
  "Waiting 30s before removal of 2 extension(s)"
expect_in_order "Waiting 30s before removal of 2 extension(s)" \
  "Quitting browser: Chrome" "quitBrowser: killing chrome.exe (2 processes in sessions 1)" \
  "quitBrowser: chrome.exe exited after 1s" \
  "Registry: blocked $tabs for Chrome" \
  "removeChromeExtension: scanning base=C:\\Users\\alice\\AppData\\Local\\Google\\Chrome\\User Data for ext=$tabs" \
  "removeChromeExtension: removed $c\\Default\\Extensions\\$tabs" \
  "Removed $tabs from extensions.settings in $c\\Default\\Preferences" \
  "Removed extensions.settings.$tabs from tracked_preferences_reset in $c\\Default\\Preferences" \
  "Removed $tabs from updateclientdata in $c\\Default\\Preferences" \
  "Removed $tabs from extensions.settings in $c\\Default\\Secure Preferences" \
  "removeChromeExtension: folder not found at $c\\Profile 1\\Extensions\\$tabs (registry block will handle it)" \
  "Removed $tabs from Local State in $c" \
  "Successfully removed: Tabs Tamer" "Relaunching browser: Chrome" \
  "relaunchBrowser: started $CHROME_EXE in session 1"
expect_in_order "Waiting 30s before removal of 2 extension(s)" \
  "Quitting browser: Firefox" "quitBrowser: killing firefox.exe (1 processes in sessions 1)" \
  "quitBrowser: firefox.exe exited after 1s" \
  "Removed the window state naming $ublock from xulstore.json" \
  "Cleared addonStartup.json.lz4 for profile k2j4x9.default-release" \
  "Successfully removed: uBlock Origin" "Relaunching browser: Firefox" \
  "relaunchBrowser: started $FIREFOX_EXE in session 1"
[ "$(grep -oE '(Quitting|Relaunching) browser: [A-Za-z]+' "$ERR" | awk '{ print $3 }' | uniq -c | awk '{ print $1 }' | sort -u)" = 2 ] \
  || fail "one browser was not done before the next: $(grep -E '(Quitting|Relaunching) browser' "$ERR")"
expect_contains "$ERR" "relaunchBrowser: Chrome not started in session 1: $TOOLS_CHROME is neither below Program Files nor in the user's own profile folder"
expect_lacks "$ERR" "Registry: blocked $ublock"
expect_contains "$ERR" "Cycle done: 7 records reported, policy changed, 2 removals started, 1 sessions told"
expect_lacks "$ERR" "removeChromeExtension: cannot read"  # bob has no Chrome: nothing to say of him
# A block in force is said once, when the cycle writes it; the batch and the worker restate it.
[ "$(grep -c "registry: blocked $tabs in Chrome policy" "$ERR")" = 1 ] || fail "the Chrome block said more than once"
expect_lacks "$ERR" "error"

# The grace period is a real wait: 30 seconds or more between the warning and the first quit.
seconds_of() { date -d "$(grep -F -m1 -- "$1" "$ERR" | cut -c1-19 | tr / -)" +%s; }
waited=$(($(seconds_of "Quitting browser: ") - $(seconds_of "Waiting 30s before removal")))
[ "$waited" -ge 30 ] || fail "removal began $waited s after the warning"

# Removed from disk, with the browsers' records; the rest of the machine untouched.
[ ! -e "$chrome_data/Default/Extensions/$tabs" ] || fail "the Chrome extension is still there"
for kept in "Default/Extensions/$slides" "Profile 1/Extensions/cccccccccccccccccccccccccccccccc"; do
  [ -d "$chrome_data/$kept" ] || fail "$kept went"
done
cmp -s "$chrome_data/Profile 1/Preferences" "$E2E_OUT/profile1-before" || fail "Profile 1's Preferences rewritten"
python3 - "$chrome_data" "$profile" "$tabs" "$slides" "$ublock" <<'PY' || fail "browser records"
import json, sys
chrome, profile, tabs, slides, ublock = sys.argv[1:]
load = lambda p: json.load(open(p, encoding="utf-8"))
prefs = load(chrome + "/Default/Preferences")
assert list(prefs["extensions"]["settings"]) == [slides], prefs
assert prefs["extensions"]["pinned_extensions"] == [slides], prefs
assert prefs["prefs"]["tracked_preferences_reset"] == [] and prefs["updateclientdata"]["apps"] == {}, prefs
secure = load(chrome + "/Default/Secure Preferences")
assert secure["extensions"]["settings"] == {} and secure["extensions"]["install_signature"]["ids"] == [slides], secure
state = load(chrome + "/Local State")
assert list(state["extensions"]["settings"]) == [slides] and "browser" in state, state
addons = load(profile + "/extensions.json")
assert [a["id"] for a in addons["addons"]] == ["dark-theme@mozilla.org", "no-locale@example.com"], addons
assert addons["schemaVersion"] == 36 and addons["addons"][0]["defaultLocale"] == {"name": "Dark"}, addons
PY
[ "$(cat "$profile/xulstore.json")" = '{"chrome://browser/content/browser.xhtml":{"main-window":{"width":"900"}}}' ] \
  || fail "xulstore.json: $(cat "$profile/xulstore.json")"
for gone in "extensions/$ublock.xpi" addonStartup.json.lz4; do
  [ ! -e "$profile/$gone" ] || fail "$gone is still in the Firefox profile"
done

# The server heard of both removals, each event with an ID of its own.
host=$(hostname)
sed -E 's/,"event_id":"[0-9a-f]{32}"}$/}/' "$DEVSERVER_DATA/removed.jsonl" >"$E2E_OUT/removed-without-ids"
expect_file_is "$E2E_OUT/removed-without-ids" "{\"browser\":\"Chrome\",\"ext_id\":\"$tabs\",\"ext_name\":\"Tabs Tamer\",\"hostname\":\"$host\",\"status\":\"removed\"}
{\"browser\":\"Firefox\",\"ext_id\":\"$ublock\",\"ext_name\":\"uBlock Origin\",\"hostname\":\"$host\",\"status\":\"removed\"}
"
[ "$(grep -oE '"event_id":"[0-9a-f]{32}"' "$DEVSERVER_DATA/removed.jsonl" | sort -u | wc -l)" = 2 ] ||
  fail "removed.jsonl: each event needs an ID of its own: $(cat "$DEVSERVER_DATA/removed.jsonl")"
expect_contains "$DEVSERVER_LOG" "POST /api/removed 200 "

# No system program closed or started a browser, and no task was made: the browsers' own
# processes were ended, and each stand-in was started again, with no argument, from where it ran.
for program in taskkill schtasks tasklist; do
  [ ! -e "$SYS32/$program.exe.log" ] || fail "$program was run: $(cat "$SYS32/$program.exe.log")"
done
for exe in "$CHROME_EXE" "$FIREFOX_EXE"; do
  expect_file_is "$(unix_path "$exe").log" "[--started-by-the-test]

"
done
expect_file_is "$(unix_path "$TOOLS_CHROME").log" "[--started-by-the-test]
"

# The session was told twice, the policy change and then the warning naming both extensions: a
# message box each (the text whole), and a balloon each (bullets dropped), from an encoded command
# with no window and no script file.
# Wine's trace: server, session, title, its length, text, its length, style (a warning icon, on
# top), the box's time-out in seconds, and no wait for the answer (the last 0).
expect_contains "$ERR" 'fixme:wtsapi:WTSSendMessageW Stub 0000000000000000 0x00000001 (L"Example Org - Policy Updated") 56 (L"Your organization'"'"'s extension policy has been updated. Please restart your browser (Chrome, Edge, Brave, Firefox) to apply changes.") 262 0x00050030 300 '
expect_contains "$ERR" 'fixme:wtsapi:WTSSendMessageW Stub 0000000000000000 0x00000001 (L"Example Org Security Alert") 52 (L"The following extensions are not permitted by your organization and will be removed in 30 seconds; your browser will be closed. Please save your work.\n\n\2022 \"Tabs Tamer\"\n\2022 \"uBlock Origin\"") 368 0x00050030 300 '
[ "$(grep -c 'fixme:wtsapi:WTSSendMessageW .* 300 [0-9A-F]* 0$' "$ERR")" = 2 ] || fail "a message box waited for its answer"
[ "$(count "$SYS32/powershell.exe.log" '^\[-NoProfile\] \[-NonInteractive\] \[-EncodedCommand\] \[')" = 2 ] ||
  fail "balloons: $(cat "$SYS32/powershell.exe.log")"
sed -n 2p "$SYS32/powershell.exe.log" | sed 's/.*\[-EncodedCommand\] \[\(.*\)\]$/\1/' | base64 -d | iconv -f UTF-16LE -t UTF-8 \
  >"$E2E_OUT/balloon.ps1"
expect_contains "$E2E_OUT/balloon.ps1" '$balloon.BalloonTipTitle = "Example Org Security Alert"'
expect_contains "$E2E_OUT/balloon.ps1" '$balloon.BalloonTipText = "The following extensions are not permitted by your organization and will be removed in 30 seconds; your browser will be closed. Please save your work.`r`n`r`n `"Tabs Tamer`"`r`n `"uBlock Origin`""'
[ -z "$(ls "$DRIVE_C/ProgramData/Brindlecap" | grep -F .ps1)" ] || fail "a script file was written"

# The registry keeps both blocks, each browser's of its own IDs: the Chromium block lists and
# Firefox's extension settings.
for key in 'Google\Chrome' 'Microsoft\Edge' 'BraveSoftware\Brave'; do
  expect_reg "HKLM\\Software\\Policies\\$key\\ExtensionInstallBlocklist" "1 REG_SZ $tabs"
done
expect_reg 'HKLM\Software\Policies\Mozilla\Firefox' \
  "ExtensionSettings REG_MULTI_SZ {\"$ublock\":{\"installation_mode\":\"blocked\"}}"
pass

#!/usr/bin/env bash
# The other browsers on the real exe under Wine: alice has Vivaldi, Opera (profiles inside its
# folder, as since Opera 102), Yandex, Chromium, LibreWolf and Zen profiles, and a Chromium-family
# browser nobody listed (AppData\Local\Contoso\Surf). The report names each with its records, the
# unlisted one marked. The blocklist condemns one extension in Chromium and one add-on in
# LibreWolf, both running as recording stand-ins: the worker ends exactly those two (alice's Chrome,
# also a chrome.exe, runs on), removes both, writes Chromium's policy key, starts both again, and
# leaves the unlisted browser's copy of the same extension alone.
source "$(dirname "$0")/lib.sh"
new_machine browsers
home="$DRIVE_C/users/alice/AppData"
bad=cbadcbadcbadcbadcbadcbadcbadcbad keep=kkeepkeepkeepkeepkeepkeepkeepkee addon=bad@librewolf.example
# chromium_like FOLDER ID: a profile of the Chromium family holding the extension, as the browser records it.
chromium_like() {
  mkdir -p "$1/Extensions/$2/1.0_0"
  echo "{\"name\":\"In $(basename "$(dirname "$1")")\",\"version\":\"1.0\",\"manifest_version\":3}" \
    >"$1/Extensions/$2/1.0_0/manifest.json"
  echo "{\"extensions\":{\"settings\":{\"$2\":{\"state\":1,\"location\":1}}}}" >"$1/Preferences"
  echo '{}' >"$(dirname "$1")/Local State"
}
chromium_like "$home/Local/Chromium/User Data/Default" "$bad"
chromium_like "$home/Local/Vivaldi/User Data/Default" "$keep"
chromium_like "$home/Local/Yandex/YandexBrowser/User Data/Default" "$keep"
chromium_like "$home/Roaming/Opera Software/Opera Stable/Default" "$keep"
chromium_like "$home/Local/Contoso/Surf/User Data/Default" "$bad"
# firefox_like FOLDER ID: a fork's data folder with one profile holding the add-on.
firefox_like() {
  local p="$1/Profiles/x1.default"
  mkdir -p "$p/extensions"
  echo zip >"$p/extensions/$2.xpi"
  printf '[Profile0]\nName=Mine\nIsRelative=1\nPath=Profiles/x1.default\n' >"$1/profiles.ini"
  echo "{\"addons\":[{\"id\":\"$2\",\"type\":\"extension\",\"active\":true,\"location\":\"app-profile\",\"defaultLocale\":{\"name\":\"In $(basename "$1")\"}}]}" \
    >"$p/extensions.json"
}
firefox_like "$home/Roaming/librewolf" "$addon"
firefox_like "$home/Roaming/zen" "keep@zen.example"

CHROMIUM_EXE='C:\users\alice\AppData\Local\Chromium\Application\chrome.exe'
LIBREWOLF_EXE='C:\Program Files\LibreWolf\librewolf.exe'
run_browsers "$CHROMIUM_EXE" "$LIBREWOLF_EXE"

DEVSERVER_POLICY="$E2E_OUT/policy.json"
echo "{\"blocked\":[{\"ext_id\":\"$bad\",\"name\":\"Bad\"},{\"ext_id\":\"$addon\",\"name\":\"Bad add-on\"}],\"policy_mode\":\"blocklist\"}" \
  >"$DEVSERVER_POLICY"
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

start_agent
await "$ERR" "Waiting 30s before removal of 2 extension(s)"
for _ in $(seq 900); do [ "$(count "$DEVSERVER_DATA/removed.jsonl" '^')" = 2 ] && break; sleep 0.1; done
stop_agent

reports=("$DEVSERVER_DATA"/reports/*/latest.json)
[ -f "${reports[0]}" ] || fail "no report stored"
got=$(python3 -c '
import json, sys
for e in json.load(open(sys.argv[1]))["extensions"]:
    print(e["browser"], e["channel"] or "-", e["profile"], e["extension_id"], e["name"], sep="|")' "${reports[0]}")
want="Chromium|stable|Default|$bad|In User Data
Vivaldi|stable|Default|$keep|In User Data
Yandex|stable|Default|$keep|In User Data
Opera|stable|Default|$keep|In Opera Stable
Contoso Surf|unlisted|Default|$bad|In User Data
LibreWolf|-|x1.default|$addon|In librewolf
Zen|-|x1.default|keep@zen.example|In zen"
[ "$got" = "$want" ] || fail "the report holds:
$got
want:
$want"

[ ! -e "$home/Local/Chromium/User Data/Default/Extensions/$bad" ] || fail "Chromium's extension is still there"
[ ! -e "$home/Roaming/librewolf/Profiles/x1.default/extensions/$addon.xpi" ] || fail "LibreWolf's add-on is still there"
[ -d "$home/Local/Contoso/Surf/User Data/Default/Extensions/$bad/1.0_0" ] || fail "the unlisted browser's copy went"
expect_contains "$home/Local/Contoso/Surf/User Data/Default/Preferences" "$bad"
# A Chromium list takes the Chromium ID alone: the add-on's ID is of Firefox's form.
expect_reg 'HKLM\Software\Policies\Chromium\ExtensionInstallBlocklist' "1 REG_SZ $bad"
! wine reg query 'HKLM\Software\Policies\Vivaldi' >/dev/null 2>&1 || fail "a Vivaldi policy key was written"
expect_contains "$ERR" "quitBrowser: killing chrome.exe (1 processes in sessions 1)"
expect_contains "$ERR" "quitBrowser: killing librewolf.exe (1 processes in sessions 1)"
expect_contains "$ERR" "relaunchBrowser: started $CHROMIUM_EXE in session 1"
expect_contains "$ERR" "relaunchBrowser: started $LIBREWOLF_EXE in session 1"
[ "$(starts "$CHROMIUM_EXE")" = 2 ] || fail "Chromium started $(starts "$CHROMIUM_EXE") times"
[ "$(starts "$LIBREWOLF_EXE")" = 2 ] || fail "LibreWolf started $(starts "$LIBREWOLF_EXE") times"
[ "$(starts "$CHROME_EXE")" = 1 ] || fail "alice's Chrome was closed for Chromium's removal"
[ "$(count "$DEVSERVER_DATA/removed.jsonl" '"status":"removed"')" = 2 ] || fail "removed: $(cat "$DEVSERVER_DATA/removed.jsonl")"
expect_lacks "$ERR" "Contoso Surf"
pass

#!/usr/bin/env bash
# The policy stage of a cycle on the real exe under Wine, on a machine with no extension (so
# nothing is removed) whose administrator has policies of their own: a blocklist, a shorter one,
# an allowlist, the same allowlist after a restart, a longer one, then an empty policy, each served
# by the devserver; the sync lockdown, the browsers' registry policies (the agent's entries come
# and go, the administrator's stay), Firefox's policies files in both install folders (one holding
# other policies), the fingerprint file and the policy-change notice (powershell.exe is a
# recording stand-in), told in alice's session, where Chrome and Firefox run; and a policy fetch
# that fails changes nothing.
source "$(dirname "$0")/lib.sh"
new_machine policy
SYS32="$DRIVE_C/windows/system32"
data="$DRIVE_C/ProgramData/Brindlecap"
firefox="$DRIVE_C/Program Files/Mozilla Firefox"
firefox86="$DRIVE_C/Program Files (x86)/Mozilla Firefox"
mkdir -p "$firefox" "$firefox86"
run_browsers  # alice's Chrome and Firefox, in her session: a policy change is told there
DEVSERVER_POLICY="$E2E_OUT/policy.json"
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

policies='HKLM\Software\Policies'
chrome="$policies\\Google\\Chrome" edge="$policies\\Microsoft\\Edge" brave="$policies\\BraveSoftware\\Brave"
firefox_key="$policies\\Mozilla\\Firefox"
a=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb x=kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk
adm=dddddddddddddddddddddddddddddddd fx=fx@example.org
blocked='{"installation_mode":"blocked"}' allowed='{"installation_mode":"allowed"}'

# What the administrator has: an entry of Chrome's block list and a value of another name there
# (no entry, for Chromium), another Firefox policy in one policies file; and what earlier versions
# left: Firefox's ExtensionSettings as a subkey (with one below it), Edge's sync list as values.
reg_add() { wine reg add "$@" /f >/dev/null 2>&1 || fail "reg add $*"; }
reg_add "$chrome\\ExtensionInstallBlocklist" /v 1 /d "$adm"
reg_add "$chrome\\ExtensionInstallBlocklist" /v note /d "$a"
reg_add "$firefox_key\\ExtensionSettings" /ve /d "{}"
reg_add "$firefox_key\\ExtensionSettings\\$x" /v installation_mode /d allowed
reg_add "$edge" /v SyncTypesListDisabled /d old
reg_add "$edge" /v SyncTypesListDisabledMutability /t REG_DWORD /d 0
mkdir -p "$firefox86/distribution"
printf '%s' '{"policies":{"DisableTelemetry":true},"comment":1.50}' >"$firefox86/distribution/policies.json"
key_gone() { ! wine reg query "$1" >/dev/null 2>&1 || fail "$1 is still there: $(reg_values "$1")"; }
# The identity of a file: a rewrite puts a new file in its place.
file_id() { stat -c %i "$1"; }

# notices: how many balloons the stand-in has been started with.
notices() { [ -f "$SYS32/powershell.exe.log" ] && grep -c -- '-EncodedCommand' "$SYS32/powershell.exe.log" || echo 0; }
wait_notices() {
  for _ in $(seq 100); do [ "$(notices)" = "$1" ] && return 0; sleep 0.1; done
  fail "$(notices) notices, want $1"
}
# cycle POLICY LAST-LINE: serves the policy and runs the agent until its log shows the line.
cycle() {
  printf '%s' "$1" >"$DEVSERVER_POLICY"
  start_agent
  await "$ERR" "$2"
  stop_agent
}

# A blocklist (b listed twice): written for all three Chromium browsers after the entries there,
# and into Firefox's registry value; the policies files are not touched; the user told once.
cycle "{\"blocked\":[{\"ext_id\":\"$b\",\"name\":\"B\",\"reason\":\"r\"},{\"ext_id\":\"$a\"},{\"ext_id\":\"$b\"}],
        \"policy_mode\":\"blocklist\",\"org_name\":\"Example Org\"}" \
  "Cycle done: "
for line in "Collected 0 extensions" "Report sent successfully" \
  "registry: disabled Edge extension sync via policy" "registry: disabled Chrome sync and sign-in via policy" \
  "registry: blocked $b in Edge policy" "registry: blocked $a in Brave policy" \
  "registry: applied Firefox extension policy via registry" "registry: cleared allowlist policy for Chrome" \
  "Policy: the organisation's extension policy changed for Edge, Chrome, Brave, Chromium, Firefox; telling sessions 1 to restart their browsers" \
  "Cycle done: 0 records reported, policy changed, 0 removals started, 1 sessions told"; do
  expect_contains "$ERR" "$line"
done
expect_lacks "$ERR" "error"
expect_lacks "$ERR" "registry: wrote Firefox policy"
expect_reg "$chrome\\ExtensionInstallBlocklist" "1 REG_SZ $adm
2 REG_SZ $b
3 REG_SZ $a
note REG_SZ $a"
for key in "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallBlocklist" "1 REG_SZ $b
2 REG_SZ $a"; done
expect_reg "$chrome" "BrowserSignin REG_DWORD 0x0
SyncDisabled REG_DWORD 0x1"
expect_reg "$edge" ""
expect_reg "$edge\\SyncTypesListDisabled" "1 REG_SZ extensions"
expect_reg "$firefox_key" "ExtensionSettings REG_MULTI_SZ {}"  # Chromium IDs: none of Firefox's form
key_gone "$firefox_key\\ExtensionSettings"
[ ! -e "$firefox/distribution/policies.json" ] || fail "$firefox: $(ls -R "$firefox")"
expect_file_is "$firefox86/distribution/policies.json" '{"policies":{"DisableTelemetry":true},"comment":1.50}'
expect_file_is "$data/policy_hash.txt" "false|[]|[$a $b]"
wait_notices 1
file="$E2E_OUT/balloon.ps1"
sed 's/.*\[-EncodedCommand\] \[\(.*\)\]$/\1/' "$SYS32/powershell.exe.log" | base64 -d | iconv -f UTF-16LE -t UTF-8 >"$file"
expect_contains "$file" '$balloon.BalloonTipTitle = "Example Org - Policy Updated"'
expect_contains "$file" '$balloon.BalloonTipText = "Your organization'"'"'s extension policy has been updated. Please restart your browser (Chrome, Edge, Brave, Firefox) to apply changes."'

# A shorter blocklist: the agent's own entry of the ID no longer blocked goes; the
# administrator's entries stay.
cycle "{\"blocked\":[{\"ext_id\":\"$b\"}],\"org_name\":\"Example Org\"}" \
  "Cycle done: "
expect_contains "$ERR" "Policy: the organisation's extension policy changed for Edge, Chrome, Brave, Chromium; telling sessions 1"
for browser in Edge Chrome Brave; do expect_contains "$ERR" "registry: unblocked $a in $browser policy"; done
expect_reg "$chrome\\ExtensionInstallBlocklist" "1 REG_SZ $adm
2 REG_SZ $b
note REG_SZ $a"
for key in "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallBlocklist" "1 REG_SZ $b"; done
expect_reg "$firefox_key" "ExtensionSettings REG_MULTI_SZ {}"
wait_notices 2

# An allowlist: the wildcard joins each block list (the blocked IDs stay), the allow list holds
# the approved IDs, Chrome's extension settings back it, and Firefox gets the list in both
# install folders (the other policy kept) and in the registry. A new fingerprint, a notice.
cycle "{\"allowed\":[{\"ext_id\":\"$x\"},{\"ext_id\":\"$fx\"}],\"org_name\":\"Example Org\"}" \
  "Cycle done: "
for line in "registry: set allowlist for Edge (1 extensions)" \
  "registry: wrote Chrome ExtensionSettings for 1 allowed extensions" \
  "registry: Firefox allowlist policy — 1 permitted extensions" \
  "registry: wrote Firefox policy to C:\\Program Files\\Mozilla Firefox\\distribution\\policies.json" \
  "registry: wrote Firefox policy to C:\\Program Files (x86)\\Mozilla Firefox\\distribution\\policies.json" \
  "Policy: allowlist registry applied (2 approved extensions)" "Cycle done: 0 records reported, policy changed"; do
  expect_contains "$ERR" "$line"
done
expect_reg "$chrome\\ExtensionInstallBlocklist" "1 REG_SZ $adm
2 REG_SZ $b
3 REG_SZ *
note REG_SZ $a"
for key in "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallBlocklist" "1 REG_SZ $b
2 REG_SZ *"; done
for key in "$chrome" "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallAllowlist" "1 REG_SZ $x"; done
expect_reg "$chrome\\ExtensionSettings" "* REG_SZ $blocked
$x REG_SZ $allowed"
expect_reg "$firefox_key" "ExtensionSettings REG_MULTI_SZ {\"*\":$blocked,\"$fx\":$allowed}"
settings="\"ExtensionSettings\": {
      \"*\": {
        \"installation_mode\": \"blocked\"
      },
      \"$fx\": {
        \"installation_mode\": \"allowed\"
      }
    }"
expect_file_is "$firefox/distribution/policies.json" "{
  \"policies\": {
    $settings
  }
}"
expect_file_is "$firefox86/distribution/policies.json" "{
  \"comment\": 1.50,
  \"policies\": {
    \"DisableTelemetry\": true,
    $settings
  }
}"
expect_file_is "$data/policy_hash.txt" "true|[$fx $x]|[]"
wait_notices 3

# The same policy after a restart: nothing is written again, and the user is not told again.
before=$(for f in "$firefox/distribution/policies.json" "$firefox86/distribution/policies.json" \
  "$data/policy-entries.json"; do file_id "$f"; done)
cycle "{\"allowed\":[{\"ext_id\":\"$x\"},{\"ext_id\":\"$fx\"}],\"org_name\":\"Example Org\"}" \
  "Policy: allowlist mode active (2 approved extensions)"
expect_contains "$ERR" "Policy: allowlist registry applied (2 approved extensions)"
expect_lacks "$ERR" "Policy: the organisation's extension policy changed"
expect_lacks "$ERR" "registry: wrote Firefox policy"
[ "$(notices)" = 3 ] || fail "$(notices) notices after an unchanged policy"
[ "$(for f in "$firefox/distribution/policies.json" "$firefox86/distribution/policies.json" \
  "$data/policy-entries.json"; do file_id "$f"; done)" = "$before" ] || fail "an unchanged policy rewrote files"

# b approved: the agent's block list entry of it goes, in allowlist mode too.
cycle "{\"allowed\":[{\"ext_id\":\"$x\"},{\"ext_id\":\"$b\"}],\"org_name\":\"Example Org\"}" \
  "Cycle done: "
expect_contains "$ERR" "registry: unblocked $b in Chrome policy"
expect_reg "$chrome\\ExtensionInstallBlocklist" "1 REG_SZ $adm
3 REG_SZ *
note REG_SZ $a"
for key in "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallBlocklist" "2 REG_SZ *"; done
wait_notices 4

# An empty policy takes the browsers out of allowlist mode: the agent's "*" goes, so do Chrome's
# extension settings key, the agent's member of the policies files (the file holding nothing
# else with it) and Firefox's registry value; the administrator's entries, the sync lockdown and
# the fingerprint stay.
cycle '{}' "registry: cleared Firefox extension policy via registry"
for line in "registry: cleared Firefox policy at C:\\Program Files\\Mozilla Firefox\\distribution\\policies.json" \
  "registry: cleared Firefox policy at C:\\Program Files (x86)\\Mozilla Firefox\\distribution\\policies.json"; do
  expect_contains "$ERR" "$line"
done
expect_reg "$chrome\\ExtensionInstallBlocklist" "1 REG_SZ $adm
note REG_SZ $a"
for key in "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallBlocklist" ""; done
for key in "$chrome" "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallAllowlist" ""; done
key_gone "$chrome\\ExtensionSettings"
expect_reg "$chrome" "BrowserSignin REG_DWORD 0x0
SyncDisabled REG_DWORD 0x1"
expect_reg "$edge\\SyncTypesListDisabled" "1 REG_SZ extensions"
expect_reg "$firefox_key" ""
[ ! -e "$firefox/distribution/policies.json" ] || fail "$firefox keeps its policies file"
expect_file_is "$firefox86/distribution/policies.json" '{
  "comment": 1.50,
  "policies": {
    "DisableTelemetry": true
  }
}'
expect_file_is "$data/policy-entries.json" '{
  "Software\\Policies\\Microsoft\\Edge\\SyncTypesListDisabled": {
    "1": "extensions"
  }
}'
expect_file_is "$data/policy_hash.txt" "true|[$b $x]|[]"

# A policy that cannot be fetched changes nothing: an answer that is not JSON, and a refused key.
before=$(for key in "$chrome" "$edge" "$brave"; do reg_values "$key\\ExtensionInstallBlocklist"; done)
cycle '<html>maintenance</html>' "Policy error: fetch commands: "
expect_contains "$ERR" "Report sent successfully"
run_agent --configure --key "not-the-key" --server "$DEVSERVER_URL"
cycle "{\"blocked\":[{\"ext_id\":\"$x\"}]}" "Policy error: fetch commands: server returned 401"
expect_contains "$ERR" "Send error: server returned 401"
expect_lacks "$ERR" "not-the-key"
[ "$(for key in "$chrome" "$edge" "$brave"; do reg_values "$key\\ExtensionInstallBlocklist"; done)" = "$before" ] \
  || fail "a failed fetch changed the block lists"
expect_file_is "$data/policy_hash.txt" "true|[$b $x]|[]"
[ "$(notices)" = 4 ] || fail "$(notices) notices after failed fetches"
pass

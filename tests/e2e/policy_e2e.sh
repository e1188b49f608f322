#!/usr/bin/env bash
# The policy stage of a cycle on the real exe under Wine, on a machine with no extension (so
# nothing is removed): a blocklist, then an allowlist, then the same allowlist after a restart,
# then an empty policy, each served by the devserver; the sync lockdown, the browsers' registry
# policies, Firefox's policies files in both install folders, the fingerprint file and the
# policy-change notice (powershell.exe is a recording stand-in); and a policy fetch that fails
# changes nothing.
source "$(dirname "$0")/lib.sh"
new_machine policy
SYS32="$DRIVE_C/windows/system32"
data="$DRIVE_C/ProgramData/Brindlecap"
firefox="$DRIVE_C/Program Files/Mozilla Firefox"
firefox86="$DRIVE_C/Program Files (x86)/Mozilla Firefox"
mkdir -p "$firefox" "$firefox86"
install_standins powershell.exe
DEVSERVER_POLICY="$E2E_OUT/policy.json"
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

policies='HKLM\Software\Policies'
chrome="$policies\\Google\\Chrome" edge="$policies\\Microsoft\\Edge" brave="$policies\\BraveSoftware\\Brave"
firefox_key="$policies\\Mozilla\\Firefox"
a=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb x=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
blocked='{"installation_mode":"blocked"}' allowed='{"installation_mode":"allowed"}'

# notices: how many notification scripts the stand-in has been started with.
notices() { [ -f "$SYS32/powershell.exe.log" ] && grep -c -- '-File' "$SYS32/powershell.exe.log" || echo 0; }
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

# A blocklist (b listed twice): written for all three Chromium browsers and into Firefox's
# registry value; the policies files written and removed again; the user told once.
cycle "{\"blocked\":[{\"ext_id\":\"$b\",\"name\":\"B\",\"reason\":\"r\"},{\"ext_id\":\"$a\"},{\"ext_id\":\"$b\"}],
        \"policy_mode\":\"blocklist\",\"org_name\":\"Example Org\"}" \
  "notifyPolicyChange: sent Windows toast notification"
for line in "Collected 0 extensions" "Report sent successfully" \
  "registry: disabled Edge extension sync via policy" "registry: disabled Chrome sync and sign-in via policy" \
  "registry: blocked $b in Edge policy" "registry: blocked $a in Brave policy" \
  "registry: Firefox blocklist policy — 3 blocked extensions" \
  "registry: wrote Firefox policy to C:\\Program Files (x86)\\Mozilla Firefox\\distribution\\policies.json" \
  "registry: applied Firefox extension policy via registry" "registry: cleared allowlist policy for Chrome" \
  "registry: cleared Firefox policy at C:\\Program Files\\Mozilla Firefox\\distribution\\policies.json" \
  "Policy: Windows policy changed — notifying user to restart browser"; do
  expect_contains "$ERR" "$line"
done
expect_lacks "$ERR" "error"
for key in "$chrome" "$edge" "$brave"; do expect_reg "$key\\ExtensionInstallBlocklist" "1 REG_SZ $b
2 REG_SZ $a"; done
expect_reg "$chrome" "BrowserSignin REG_DWORD 0x0
SyncDisabled REG_DWORD 0x1"
expect_reg "$edge" "SyncTypesListDisabled REG_SZ [\"extensions\"]
SyncTypesListDisabledMutability REG_DWORD 0x0"
expect_reg "$firefox_key" "ExtensionSettings REG_MULTI_SZ {\"$a\":$blocked,\"$b\":$blocked}"
for dir in "$firefox" "$firefox86"; do
  [ -d "$dir/distribution" ] && [ ! -e "$dir/distribution/policies.json" ] || fail "$dir: $(ls -R "$dir")"
done
expect_file_is "$data/policy_hash.txt" "false|[]|[$a $b]"
wait_notices 1
script=$(sed -n 's/.* \[-File\] \[\(.*\)\]$/\1/p' "$SYS32/powershell.exe.log")
file="$DRIVE_C/$(printf '%s' "${script#C:\\}" | tr '\\' '/')"
expect_contains "$file" '$balloon.BalloonTipTitle = "Example Org - Policy Updated"'
expect_contains "$file" '$balloon.BalloonTipText = "Your organization'"'"'s extension policy has been updated. Please restart your browser (Chrome, Edge, Brave) to apply changes."'

# An allowlist: the wildcard joins each block list (the blocked IDs stay), the allow list holds
# the approved IDs, Chrome's extension settings back it, and Firefox gets the list in both
# install folders and in the registry. A new fingerprint, a second notice.
cycle "{\"allowed\":[{\"ext_id\":\"$x\"}],\"org_name\":\"Example Org\"}" \
  "Policy: allowlist mode active (1 approved extensions)"
for line in "registry: set allowlist for Edge (1 extensions)" \
  "registry: wrote Chrome ExtensionSettings for 1 allowed extensions" \
  "registry: Firefox allowlist policy — 1 permitted extensions" \
  "registry: wrote Firefox policy to C:\\Program Files\\Mozilla Firefox\\distribution\\policies.json" \
  "Policy: allowlist registry applied (1 approved extensions)" "notifyPolicyChange: sent Windows toast notification"; do
  expect_contains "$ERR" "$line"
done
for key in "$chrome" "$edge" "$brave"; do
  expect_reg "$key\\ExtensionInstallBlocklist" "1 REG_SZ $b
2 REG_SZ $a
3 REG_SZ *"
  expect_reg "$key\\ExtensionInstallAllowlist" "1 REG_SZ $x"
done
expect_reg "$chrome\\ExtensionSettings" "* REG_SZ $blocked
$x REG_SZ $allowed"
expect_reg "$firefox_key" "ExtensionSettings REG_MULTI_SZ {\"*\":$blocked,\"$x\":$allowed}"
for dir in "$firefox" "$firefox86"; do
  expect_file_is "$dir/distribution/policies.json" "{
  \"policies\": {
    \"ExtensionSettings\": {
      \"*\": {
        \"installation_mode\": \"blocked\"
      },
      \"$x\": {
        \"installation_mode\": \"allowed\"
      }
    }
  }
}"
done
expect_file_is "$data/policy_hash.txt" "true|[$x]|[]"
wait_notices 2

# The same policy after a restart: written again, but the user is not told again.
cycle "{\"allowed\":[{\"ext_id\":\"$x\"}],\"org_name\":\"Example Org\"}" \
  "Policy: allowlist mode active (1 approved extensions)"
expect_contains "$ERR" "Policy: allowlist registry applied (1 approved extensions)"
expect_lacks "$ERR" "Policy: Windows policy changed"
[ "$(notices)" = 2 ] || fail "$(notices) notices after an unchanged policy"

# An empty policy takes the browsers out of allowlist mode and removes the policies files; the
# block list entries, the sync lockdown, Firefox's registry value and the fingerprint stay.
cycle '{}' "registry: cleared Firefox policy at C:\\Program Files (x86)\\Mozilla Firefox\\distribution\\policies.json"
for key in "$chrome" "$edge" "$brave"; do
  expect_reg "$key\\ExtensionInstallBlocklist" "1 REG_SZ $b
2 REG_SZ $a"
  expect_reg "$key\\ExtensionInstallAllowlist" ""
done
expect_reg "$chrome\\ExtensionSettings" ""
expect_reg "$chrome" "BrowserSignin REG_DWORD 0x0
SyncDisabled REG_DWORD 0x1"
expect_reg "$firefox_key" "ExtensionSettings REG_MULTI_SZ {\"*\":$blocked,\"$x\":$allowed}"
for dir in "$firefox" "$firefox86"; do [ ! -e "$dir/distribution/policies.json" ] || fail "$dir keeps its policies file"; done
expect_file_is "$data/policy_hash.txt" "true|[$x]|[]"

# A policy that cannot be fetched changes nothing: an answer that is not JSON, and a refused key.
before=$(for key in "$chrome" "$edge" "$brave"; do reg_values "$key\\ExtensionInstallBlocklist"; done)
cycle '<html>maintenance</html>' "Blocklist check error: fetch commands: "
expect_contains "$ERR" "Report sent successfully"
run_agent --configure --key "not-the-key" --server "$DEVSERVER_URL"
cycle "{\"blocked\":[{\"ext_id\":\"$x\"}]}" "Blocklist check error: fetch commands: server returned 401"
expect_contains "$ERR" "Send error: server returned 401"
expect_lacks "$ERR" "not-the-key"
[ "$(for key in "$chrome" "$edge" "$brave"; do reg_values "$key\\ExtensionInstallBlocklist"; done)" = "$before" ] \
  || fail "a failed fetch changed the block lists"
expect_file_is "$data/policy_hash.txt" "true|[$x]|[]"
[ "$(notices)" = 2 ] || fail "$(notices) notices after failed fetches"
pass

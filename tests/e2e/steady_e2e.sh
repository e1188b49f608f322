#!/usr/bin/env bash
# Steady cycles of the real exe under Wine: once the first cycle has written an allowlist policy
# (registry, Firefox's policies file, the agent's own files), three more cycles with the same
# policy change nothing: the registry's policy keys export the same, no file of the agent's data
# folder or of Firefox's distribution folder is written again, and the log of those cycles holds
# only each cycle's own two lines.
source "$(dirname "$0")/lib.sh"
new_machine steady
data="$DRIVE_C/ProgramData/Brindlecap"
mkdir -p "$DRIVE_C/Program Files/Mozilla Firefox"
install_standins powershell.exe
a=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
printf '%s' "{\"policy_mode\":\"allowlist\",\"org_name\":\"Acme\",\"allowed\":[{\"ext_id\":\"$a\"},{\"ext_id\":\"$b\"}]}" \
  >"$E2E_OUT/policy.json"
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

start_cycling_agent 500
snapshot() { policy_state "$data" "$DRIVE_C/Program Files/Mozilla Firefox"; }

wait_cycles 2
before=$(snapshot)
lines_before=$(wc -l <"$LOG")
[ -f "$DRIVE_C/Program Files/Mozilla Firefox/distribution/policies.json" ] || fail "no policies file written"
wait_cycles 6
after=$(snapshot)
kill "$AGENT_PID"

[ "$before" = "$after" ] || fail "a steady cycle changed the machine: $(diff <(echo "$before") <(echo "$after"))"
steady=$(tail -n +"$((lines_before + 1))" "$LOG" | sed 's/^[0-9/]* [0-9:]* [a-z_]*\.cpp:[0-9]*: //' | sort | uniq -c)
[ "$(echo "$steady" | awk '{ print $2, $3 }' | sort -u | tr '\n' '|')" = "Collected 0|Report sent|" ] \
  || fail "steady cycles said more than their own lines: $steady"
expect_contains "$LOG" "registry: set allowlist for Chrome (2 extensions)"
expect_lacks "$LOG" "error"
pass

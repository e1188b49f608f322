#!/usr/bin/env bash
# A 20,000-ID block list on the real exe under Wine: once the first cycles have written it, three
# more cycles with the same list leave the registry's policy keys and the agent's files exactly
# as they were (read back before and after) and log under 1 KB a cycle. Then a policy whose mode
# the agent does not know ("denylist", with another list): each cycle says so as a policy error,
# and nothing on the machine changes.
source "$(dirname "$0")/lib.sh"
new_machine large_policy
data="$DRIVE_C/ProgramData/Brindlecap"
install_standins powershell.exe
DEVSERVER_POLICY="$E2E_OUT/policy.json"
# 20,000 distinct IDs of Chromium's form: each number's 32 hexadecimal digits, spelt a to p.
python3 - "$DEVSERVER_POLICY" <<'PY'
import json, sys
ids = [format(i, "032x").translate(str.maketrans("0123456789abcdef", "abcdefghijklmnop")) for i in range(20000)]
json.dump({"policy_mode": "blocklist", "org_name": "Acme", "blocked": [{"ext_id": i} for i in ids]}, open(sys.argv[1], "w"))
PY
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

start_cycling_agent 500
snapshot() { policy_state "$data"; }
# cycles LINE N: waits (up to three minutes: the first write of the list is long under Wine) until
# the log holds LINE N times.
cycles() { wait_cycles "$2" "$1" 180; }

# The first cycle writes the list; the second says once that it is in force.
cycles "Report sent successfully" 2
cycles "Collected 0 extensions" 3
before=$(snapshot)
bytes_before=$(stat -c %s "$LOG")
first=$(count "$LOG" "Report sent successfully")
grep -q "1 REG_SZ aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" <(wine reg query 'HKLM\Software\Policies\Google\Chrome\ExtensionInstallBlocklist' 2>/dev/null | tr -d '\r' | awk '{ print $1, $2, $3 }') \
  || fail "Chrome's block list was not written"
cycles "Report sent successfully" $((first + 3))
after=$(snapshot)
bytes=$(($(stat -c %s "$LOG") - bytes_before))
steady=$(count "$LOG" "Report sent successfully")
[ "$before" = "$after" ] || fail "a steady cycle changed the machine: $(diff <(echo "$before") <(echo "$after") | head)"
per_cycle=$((bytes / (steady - first)))
[ "$per_cycle" -lt 1024 ] || fail "$per_cycle log bytes a steady cycle: $(tail -c "$bytes" "$LOG" | head -20)"
[ "$(wine reg query 'HKLM\Software\Policies\Google\Chrome\ExtensionInstallBlocklist' 2>/dev/null | grep -c REG_SZ)" = 20000 ] \
  || fail "Chrome's block list does not hold the 20,000 IDs"
echo "steady cycles: $((steady - first)), $per_cycle log bytes a cycle" >&2

# A mode the agent does not know: nothing is changed, and it is said as a policy error.
printf '%s' '{"policy_mode":"denylist","blocked":[{"ext_id":"pppppppppppppppppppppppppppppppp"}]}' >"$DEVSERVER_POLICY"
mark=$(count "$LOG" "Report sent successfully")
cycles "Policy error: policy: unknown policy_mode \"denylist\"" 2
cycles "Report sent successfully" $((mark + 3))
kill "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null || true
[ "$(snapshot)" = "$after" ] || fail "an unknown mode changed the machine: $(diff <(echo "$after") <(snapshot) | head)"
expect_contains "$LOG" 'Policy error: policy: unknown policy_mode "denylist" (the modes are "blocklist" and "allowlist"); nothing is changed'
pass

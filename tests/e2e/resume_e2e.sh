#!/usr/bin/env bash
# A removal cut short by a kill, on the real exe under Wine, and finished by the next start. The
# devserver's blocklist condemns alice's Chrome extension "Tabs Tamer", whose record sits in a
# padded Preferences (tens of MB, as a long-used profile's) that takes the agent a while to
# rewrite. The console agent is killed (SIGKILL, no chance to clean up) the moment it logs the
# extension's folder removed, with the browser closed and the preference entry still to go. Its
# record of the removal, written before the first deletion, names the event it will send. The next
# start takes the removal up as a batch does (warning, grace, closing), finishes it from that record (the folder is gone,
# so no inventory sees the extension any more), sends the event under the recorded ID, once, and
# leaves no temporary of a write (its own killed one, or one planted as an earlier run's) beside
# the preference files.
source "$(dirname "$0")/lib.sh"
new_machine resume
cp -a "$BC_SOURCE/tests/e2e/machine/users/." "$DRIVE_C/users/"
chrome_data="$DRIVE_C/users/alice/AppData/Local/Google/Chrome/User Data"
records="$DRIVE_C/ProgramData/Brindlecap/removals"
tabs=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb slides=aapocclcgogkmnckokdopfmhonfmgoek
python3 - "$chrome_data/Default/Preferences" "$tabs" "$slides" <<'PY'
import json, sys
path, tabs, slides = sys.argv[1:]
padding = [{"url": "https://example.org/page/%d" % i, "title": "x" * 200} for i in range(120000)]
prefs = {"extensions": {"settings": {tabs: {"state": 1}, slides: {"state": 1}}, "pinned_extensions": [tabs, slides]},
         "session": {"history": padding}}
json.dump(prefs, open(path, "w"))
PY
[ "$(stat -c %s "$chrome_data/Default/Preferences")" -gt 20000000 ] || fail "Preferences not padded"
run_browsers

DEVSERVER_POLICY="$E2E_OUT/policy.json"
echo "{\"blocked\":[{\"ext_id\":\"$tabs\",\"name\":\"Tabs Tamer\",\"reason\":\"Reads every page\"}],\"org_name\":\"Example Org\"}" \
  >"$DEVSERVER_POLICY"
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

# The first run, killed as soon as it says the folder is gone.
start_agent
timeout 120 grep -m1 -qF "removeChromeExtension: removed " <(tail -F "$ERR" 2>/dev/null) ||
  fail "the folder was never removed"
kill -KILL "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null || true
AGENT_PID=""
[ ! -e "$chrome_data/Default/Extensions/$tabs" ] || fail "the folder is still there after its removal was logged"
recorded=$(ls "$records" 2>/dev/null | sed -n 's/^\([0-9a-f]\{32\}\)\.json$/\1/p')
[ "$(printf '%s\n' "$recorded" | grep -c .)" = 1 ] || fail "one removal record wanted, found: $(ls -la "$records" 2>&1)"
[ "$(count "$DEVSERVER_DATA/removed.jsonl" '^')" = 0 ] || fail "the event was sent before the removal finished"
# Where the kill fell (it races the rewrite by a few milliseconds): said for the record.
if grep -qF "\"$tabs\"" "$chrome_data/Default/Preferences"; then echo "killed before the entry went"; else echo "killed after the entry went, before the event was queued"; fi
# What a writer killed mid-rewrite by an earlier run leaves: the next write in the folder clears it.
echo '{"half":' >"$chrome_data/Default/Secure Preferences.tmp-99999-0123456789abcdef"

# The next start finishes the removal from its record and reports it.
start_agent
await "$ERR" "Removal of $tabs (Chrome) was recorded and not finished; carried on" 60
for _ in $(seq 900); do [ "$(count "$DEVSERVER_DATA/removed.jsonl" '^')" -ge 1 ] && break; sleep 0.1; done
sleep 3  # a second event, were one queued, would follow within the same send
stop_agent

# Chrome was closed by the run that was killed and never started again: nothing to close now.
expect_lacks "$ERR" "Quitting browser: Chrome"
expect_contains "$ERR" "Removed $tabs from extensions.settings in "
python3 - "$chrome_data/Default/Preferences" "$tabs" "$slides" <<'PY' || fail "Preferences after the resumed removal"
import json, sys
path, tabs, slides = sys.argv[1:]
prefs = json.load(open(path, encoding="utf-8"))
assert list(prefs["extensions"]["settings"]) == [slides], list(prefs["extensions"]["settings"])
assert prefs["extensions"]["pinned_extensions"] == [slides], prefs["extensions"]["pinned_extensions"]
assert len(prefs["session"]["history"]) == 120000
PY
leftovers=$(ls "$chrome_data/Default" | grep -F '.tmp-' || true)
[ -z "$leftovers" ] || fail "temporaries left beside the preference files: $leftovers"
[ -z "$(ls "$records")" ] || fail "the removal record is still there: $(ls "$records")"
[ "$(count "$DEVSERVER_DATA/removed.jsonl" '^')" = 1 ] ||
  fail "one event wanted, the server got: $(cat "$DEVSERVER_DATA/removed.jsonl")"
expect_contains "$DEVSERVER_DATA/removed.jsonl" "\"ext_id\":\"$tabs\""
expect_contains "$DEVSERVER_DATA/removed.jsonl" "\"status\":\"removed\""
expect_contains "$DEVSERVER_DATA/removed.jsonl" "\"event_id\":\"$recorded\""
pass

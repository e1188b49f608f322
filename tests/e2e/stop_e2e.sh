#!/usr/bin/env bash
# Stops and a server that is down, on the real exe under Wine. The devserver's blocklist condemns
# alice's Chrome extension "Tabs Tamer".
#  1. The service is stopped (sc stop) during the 30-second grace period, and again just after it
#     has closed the browser: each time it reports STOPPED with exit code 0, its process ends, the
#     browser it closed is started again, and no file is left half-written.
#  2. The console agent (cycles 2 seconds apart) removes the extension while the devserver is
#     down: the removal event waits in the outbox, through two more cycles, until the devserver is
#     back on the same port; it then arrives, once.
# The browsers are recording stand-ins that run until they are ended, as is powershell.
source "$(dirname "$0")/lib.sh"
new_machine stop
cp -a "$BC_SOURCE/tests/e2e/machine/users/." "$DRIVE_C/users/"
chrome_data="$DRIVE_C/users/alice/AppData/Local/Google/Chrome/User Data"
tabs=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb slides=aapocclcgogkmnckokdopfmhonfmgoek
cp -a "$chrome_data/Default/Extensions/$tabs" "$E2E_OUT/tabs-folder"
log="$DRIVE_C/ProgramData/Brindlecap/logs/agent.log"
outbox="$DRIVE_C/ProgramData/Brindlecap/outbox"

# The extension installed, with its record in Preferences beside one that stays.
lay_extension() {
  rm -rf "$chrome_data/Default/Extensions/$tabs"
  cp -a "$E2E_OUT/tabs-folder" "$chrome_data/Default/Extensions/$tabs"
  echo "{\"extensions\":{\"settings\":{\"$tabs\":{\"state\":1},\"$slides\":{\"state\":1}}}}" \
    >"$chrome_data/Default/Preferences"
}
lay_extension
run_browsers

DEVSERVER_POLICY="$E2E_OUT/policy.json"
echo "{\"blocked\":[{\"ext_id\":\"$tabs\",\"name\":\"Tabs Tamer\",\"reason\":\"Reads every page\"}],\"org_name\":\"Example Org\"}" \
  >"$DEVSERVER_POLICY"
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

# A stop from the service manager: STOPPED with exit code 0 within the service manager's wait,
# the process gone.
stop_service() {
  wine sc stop BrindlecapAgent >/dev/null 2>&1
  for _ in $(seq 100); do [ "$(query STATE)" = 1 ] && [ -z "$(service_processes)" ] && break; sleep 0.1; done
  [ "$(query STATE)" = 1 ] && [ -z "$(service_processes)" ] ||
    fail "the service did not stop in 10 s: state $(query STATE), processes $(service_processes)"
  [ "$(query WIN32_EXIT_CODE)" = 0 ] || fail "exit code $(query WIN32_EXIT_CODE) after a stop"
}
# wait_lines FILE TEXT N: until FILE holds N lines with TEXT (two minutes at most).
wait_lines() {
  for _ in $(seq 1200); do [ "$(count "$1" "$2")" -ge "$3" ] && return 0; sleep 0.1; done
  fail "$1 never got $3 of: $2"
}
# Every browser the service closed was started again.
expect_browsers_back() {
  [ "$(count "$log" 'quitBrowser: killing ')" = "$(count "$log" 'relaunchBrowser: started ')" ] ||
    fail "a browser closed and not started again: $(grep -E 'quitBrowser|relaunchBrowser' "$log")"
}
expect_whole_preferences() {
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$chrome_data/Default/Preferences" ||
    fail "Preferences is not whole: $(cat "$chrome_data/Default/Preferences")"
}

# 1a. Stopped during the grace period: nothing is closed or removed.
run_agent --install-service
expect_status 0
wait_lines "$log" "Waiting 30s before removal of 1 extension(s)" 1
stop_service
expect_lacks "$log" "Quitting browser"
[ -d "$chrome_data/Default/Extensions/$tabs" ] || fail "removed after a stop in the grace period"
expect_browsers_back

# 1b. Stopped just after the browser was closed: the browser is started again.
run_agent --start-service
expect_status 0
wait_lines "$log" "Quitting browser: Chrome" 1
stop_service
expect_contains "$log" "Relaunching browser: Chrome"
expect_contains "$log" "relaunchBrowser: started $CHROME_EXE in session 1"
expect_browsers_back
expect_whole_preferences
expect_lacks "$log" "task ended by an exception"

# 2. The console agent removes it again while the devserver is down.
run_agent --uninstall-service
expect_status 0
lay_extension
before=$(count "$DEVSERVER_DATA/removed.jsonl" "\"ext_id\":\"$tabs\"")
port=${DEVSERVER_URL#http://127.0.0.1:}
port=${port%%/*}
BRINDLECAP_TEST_CYCLE_MS=2000 start_agent
await "$ERR" "Waiting 30s before removal of 1 extension(s)"
stop_devserver
await "$ERR" "Successfully removed: Tabs Tamer" 60
await "$ERR" "reportRemoval: " 30
ls "$outbox"/*.json >/dev/null 2>&1 || fail "the removal event is not in the outbox"
sends=$(count "$ERR" "Send error: ")
wait_lines "$ERR" "Send error: " $((sends + 2))
# Back on the same port, with the same data.
BRINDLECAP_DEVSERVER_KEY=$DEVSERVER_KEY "$BC_NATIVE_BUILD/tools/devserver/devserver" --port "$port" \
  --data "$DEVSERVER_DATA" --policy "$DEVSERVER_POLICY" >>"$DEVSERVER_LOG" 2>&1 &
DEVSERVER_PID=$!
for _ in $(seq 600); do
  [ "$(count "$DEVSERVER_DATA/removed.jsonl" "\"ext_id\":\"$tabs\"")" -gt "$before" ] && break
  sleep 0.1
done
sends=$(count "$ERR" "Report sent successfully")
wait_lines "$ERR" "Report sent successfully" $((sends + 2))
stop_agent
ls "$outbox"/*.json >/dev/null 2>&1 && fail "events left in the outbox: $(ls "$outbox")"
[ ! -e "$chrome_data/Default/Extensions/$tabs" ] || fail "the extension is still there"
expect_whole_preferences
# Exactly once: one event on the server per removal the agent logged, across every run.
removals=$(($(count "$log" "Successfully removed: Tabs Tamer") + $(count "$log" "Extension folder not found for Tabs Tamer") +
  $(count "$ERR" "Successfully removed: Tabs Tamer") + $(count "$ERR" "Extension folder not found for Tabs Tamer")))
[ "$(count "$DEVSERVER_DATA/removed.jsonl" "\"ext_id\":\"$tabs\"")" = "$removals" ] ||
  fail "removed.jsonl: $(cat "$DEVSERVER_DATA/removed.jsonl"), want $removals events"
[ "$(count "$DEVSERVER_DATA/removed.jsonl" "\"ext_id\":\"$tabs\"")" -gt "$before" ] || fail "the event never arrived"
pass

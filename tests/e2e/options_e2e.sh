#!/usr/bin/env bash
# Every option of the real exe under Wine with a good and a bad argument, and what an
# administrator meets first: a service installed without a configuration (its log and the service
# manager say why, the install fails), a key rotated under the running service and taken at its
# next cycle, and two agents that never run at once.
source "$(dirname "$0")/lib.sh"
new_machine options
start_devserver
log="$DRIVE_C/ProgramData/Brindlecap/logs/agent.log"
config="$DRIVE_C/ProgramData/Brindlecap/config.json"
usage_line="Usage: brindlecap-agent [OPTION]"
missing="config not found at C:\\ProgramData\\Brindlecap\\config.json — run brindlecap-agent --configure --key YOUR_API_KEY first"

# wait_for FILE TEXT [SECONDS]: the service writes in its own time.
wait_for() {
  for _ in $(seq $((${3:-30} * 5))); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.2; done
  fail "$1 never got: $2 ($(cat "$1" 2>/dev/null))"
}
wait_state() {
  for _ in $(seq 150); do [ "$(query STATE)" = "$1" ] && return 0; sleep 0.2; done
  fail "the service's state is $(query STATE), want $1"
}

# --help and --version; anything unknown prints the usage and exits 2, on a machine with no
# configuration as on one with (below).
run_agent --help
expect_status 0
expect_contains "$OUT" "$usage_line"
expect_contains "$OUT" "--uninstall-service"
run_agent --version
expect_status 0
expect_file_is "$OUT" "Brindlecap Agent 1.0.0
"
for bad in "--help x" "--version x" "/?" "--Configure" "--uninstal" "-h" "--start" "--test-notify x"; do
  AGENT_SECONDS=20 run_agent $bad
  expect_status 2
  expect_file_is "$OUT" ""
  expect_contains "$ERR" "$usage_line"
done

# --configure refuses what the agent could not use; the file is not written.
for server in "ftp://127.0.0.1/api/report" "http://127.0.0.1:99999/api/report" " $DEVSERVER_URL" \
  "http://u:pw@127.0.0.1/api/report" "127.0.0.1/api/report" ""; do
  run_agent --configure --key K --server "$server"
  expect_status 1
  expect_contains "$ERR" "Refused: "
  expect_lacks "$ERR" "pw@"
  [ ! -e "$config" ] || fail "written for --server '$server'"
done
run_agent --configure --key K --server
expect_status 1
expect_file_is "$ERR" "Refused: --server needs a URL (leave --server out for the default)
"

# Without a configuration: --uninstall and --start-service say so; --install-service registers
# the service but fails, saying why and what to run.
run_agent --uninstall
expect_status 1
expect_file_is "$ERR" "Not deregistered: $missing
"
run_agent --install-service
expect_status 1
expect_contains "$OUT" "  Service 'BrindlecapAgent' registered"
expect_lacks "$OUT" "SUCCESS"
expect_file_is "$ERR" "Error: installed, but the service did not start: $missing; then run brindlecap-agent --start-service
"
run_agent --start-service
expect_status 1
expect_file_is "$ERR" "Error: $missing
"
# Started by the service manager itself, the service writes why into its log and stops with its
# own exit code.
wine sc start BrindlecapAgent >/dev/null 2>&1 || true
wait_for "$log" "Service config error: $missing"
wait_state 1
[ "$(query WIN32_EXIT_CODE)" = 1066 ] || fail "Win32 exit code $(query WIN32_EXIT_CODE), want 1066 (service-specific)"
[ "$(query SERVICE_EXIT_CODE)" = 1 ] || fail "service exit code $(query SERVICE_EXIT_CODE), want 1"

# A wrong key first, then the right one: the running service takes it at its next cycle.
run_agent --configure --key "not-the-key" --server "$DEVSERVER_URL"
expect_status 0
expect_contains "$OUT" "A running agent takes it at its next cycle, within a minute; no restart needed."
run_agent --start-service
expect_status 0
expect_file_is "$OUT" "SUCCESS: Service started
"
wait_for "$log" "Send error: server returned 401"
run_agent --start-service
expect_status 0
expect_file_is "$OUT" "SUCCESS: Service already running
"

# A console run beside the service ends at once, before any cycle.
AGENT_SECONDS=30 run_agent
expect_status 1
expect_contains "$ERR" "Not started: another Brindlecap agent is running on this machine (the service, or a console run)"
expect_lacks "$ERR" "Collected"

run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0
wait_for "$log" "Configuration changed: reporting to $DEVSERVER_URL" 90
wait_for "$log" "Report sent successfully" 30
[ "$(grep -c 'starting as Windows service' "$log")" = 1 ] || fail "the service was restarted: $(cat "$log")"

# The service holds the lock until it stops; then a console run may start, and a service started
# beside that console run stops at once with its own code.
wine sc stop BrindlecapAgent >/dev/null 2>&1
wait_state 1
start_agent
await "$ERR" "Brindlecap Agent v1.0.0 starting (OS: windows/amd64)" 30
wine sc start BrindlecapAgent >/dev/null 2>&1 || true
wait_for "$log" "Service not started: another Brindlecap agent is running on this machine (the service, or a console run)"
wait_state 1
[ "$(query SERVICE_EXIT_CODE)" = 2 ] || fail "service exit code $(query SERVICE_EXIT_CODE), want 2"
stop_agent

# --uninstall with the server there, then gone.
run_agent --uninstall
expect_status 0
expect_file_is "$OUT" "Sending goodbye to server...
Deregistered.
"
stop_devserver
run_agent --uninstall
expect_status 1
expect_contains "$ERR" "Not deregistered: Post "

# --test-notify: Wine's message box service fails, its PowerShell starts: told.
run_agent --test-notify
expect_status 0
expect_contains "$OUT" "Done."

# --uninstall-service, twice: the second finds nothing to remove, and that is no failure.
run_agent --uninstall-service
expect_status 0
expect_contains "$OUT" "SUCCESS: Agent uninstalled"
run_agent --uninstall-service
expect_status 0
expect_file_is "$OUT" "Uninstalling Brindlecap Agent...
  Service 'BrindlecapAgent' was not installed
SUCCESS: nothing to uninstall
"
pass

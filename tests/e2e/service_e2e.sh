#!/usr/bin/env bash
# The service options on the real exe under Wine's service manager: installed from the build
# folder, the service runs a cycle against the devserver and logs to the agent log; it is
# started, stopped and removed again, with every line and status the options print.
source "$(dirname "$0")/lib.sh"
new_machine service
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

exe='C:\Program Files\Brindlecap\brindlecap-agent.exe'
log="$DRIVE_C/ProgramData/Brindlecap/logs/agent.log"
service_key='HKLM\SYSTEM\CurrentControlSet\Services\BrindlecapAgent'
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\BrindlecapAgent'

# reg_value KEY NAME: the type and data `wine reg query` shows for one value.
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)\$/\1 \2/p"; }
expect_value() {
  local got
  got=$(reg_value "$1" "$2")
  [ "$got" = "$3" ] || fail "$1 $2: '$got', want '$3'"
}
wait_stopped() {
  for _ in $(seq 100); do [ "$(query STATE)" = 1 ] && [ -z "$(service_processes)" ] && return 0; sleep 0.2; done
  fail "the service did not stop: state $(query STATE), processes $(service_processes)"
}
# wait_for FILE TEXT: the service writes in its own time; a few seconds at most.
wait_for() {
  for _ in $(seq 150); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.2; done
  fail "$1 never got: $2 ($(cat "$1" 2>/dev/null))"
}

# expect_installed: what --install-service prints when it installed or updated the service.
expect_installed() {
  expect_file_is "$OUT" "Installing Brindlecap Agent...
  Copied to: $exe
  Service 'BrindlecapAgent' registered
  Service started

SUCCESS: Brindlecap Agent installed
  Binary:  $exe
  Logs:    C:\\ProgramData\\Brindlecap\\logs\\agent.log
  The agent starts automatically at boot.
"
  expect_file_is "$ERR" ""
}

run_agent --install-service
expect_status 0
expect_installed
cmp -s "$BC_EXE" "$DRIVE_C/Program Files/Brindlecap/brindlecap-agent.exe" || fail "the installed exe differs"
expect_value "$service_key" Type "REG_DWORD 0x10"
expect_value "$service_key" Start "REG_DWORD 0x2"
expect_value "$service_key" ErrorControl "REG_DWORD 0x1"
# Windows keeps the image path as REG_EXPAND_SZ, Wine as REG_SZ: only its text is checked.
[ "$(reg_value "$service_key" ImagePath | sed 's/^REG_[A-Z_]* //')" = "\"$exe\"" ] || fail "image path: $(reg_value "$service_key" ImagePath)"
expect_value "$service_key" DisplayName "REG_SZ Brindlecap Agent"
expect_value "$service_key" Description "REG_SZ Brindlecap browser extension monitoring agent"
expect_value "$source_key" CustomSource "REG_DWORD 0x1"
expect_value "$source_key" EventMessageFile "REG_EXPAND_SZ %SystemRoot%\\System32\\EventCreate.exe"
expect_value "$source_key" TypesSupported "REG_DWORD 0x7"

# The service's first cycle reaches the devserver; its lines go to the agent log.
wait_for "$log" "Report sent successfully"
expect_contains "$log" "Brindlecap Agent v1.0.0 starting as Windows service"
expect_contains "$log" "Collected 0 extensions"
expect_lacks "$log" "starting (OS:"
expect_lacks "$log" "Service error"
# The service writes no notification setting into its own account's hive, which nobody reads.
! wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Notifications\Settings' \
  /v NOC_GLOBAL_SETTING_TOASTS_ENABLED >/dev/null 2>&1 || fail "a toast setting was written"
[ -n "$(service_processes)" ] || fail "no service process"
[ "$(query STATE)" = 4 ] || fail "state $(query STATE), want running"

# Starting a running service is no failure: it runs, as asked.
run_agent --start-service
expect_status 0
expect_file_is "$OUT" "SUCCESS: Service already running
"
expect_file_is "$ERR" ""

# Installed again over the running service, from a newer build (the same exe with bytes added at
# its end): the service is stopped and waited for, the program replaced, the registration
# changed in place, and one service runs again, on the new program.
old_pids=$(service_processes)
newer="$E2E_OUT/newer/brindlecap-agent.exe"
mkdir -p "$(dirname "$newer")"
{ cat "$BC_EXE"; printf 'a newer build'; } >"$newer"
BC_EXE=$newer run_agent --install-service
expect_status 0
expect_installed
cmp -s "$newer" "$DRIVE_C/Program Files/Brindlecap/brindlecap-agent.exe" || fail "the installed exe is not the newer one"
for _ in $(seq 100); do [ "$(grep -c 'starting as Windows service' "$log")" = 2 ] && break; sleep 0.2; done
[ "$(grep -c 'starting as Windows service' "$log")" = 2 ] || fail "no second start: $(cat "$log")"
[ "$(query STATE)" = 4 ] || fail "state $(query STATE), want running"
new_pids=$(service_processes)
[ "$(echo "$new_pids" | wc -w)" = 1 ] || fail "service processes: $new_pids"
for p in $old_pids; do [ "$p" != "$new_pids" ] || fail "the old service process $p still runs"; done
expect_value "$service_key" DisplayName "REG_SZ Brindlecap Agent"
expect_value "$service_key" Start "REG_DWORD 0x2"

# A stop from the service manager: the service reports itself stopped with exit code 0.
wine sc stop BrindlecapAgent >/dev/null 2>&1
wait_stopped
[ "$(query WIN32_EXIT_CODE)" = 0 ] || fail "exit code $(query WIN32_EXIT_CODE) after a stop"

# Started again, it appends to the log of the earlier run.
run_agent --start-service
expect_status 0
expect_file_is "$OUT" "SUCCESS: Service started
"
for _ in $(seq 100); do [ "$(grep -c 'starting as Windows service' "$log")" = 3 ] && break; sleep 0.2; done
[ "$(grep -c 'starting as Windows service' "$log")" = 3 ] || fail "log of the third run: $(cat "$log")"
[ "$(grep -c 'Report sent successfully' "$log")" -ge 1 ] || fail "the first run's lines went"
[ -n "$(service_processes)" ] || fail "no service process"

run_agent --uninstall-service
expect_status 0
expect_file_is "$OUT" "Uninstalling Brindlecap Agent...
  Service 'BrindlecapAgent' removed
SUCCESS: Agent uninstalled
"
expect_file_is "$ERR" ""
! wine reg query "$service_key" >/dev/null 2>&1 || fail "the service is still registered"
! wine reg query "$source_key" >/dev/null 2>&1 || fail "the event source is still registered"
# Stopped: the service process has ended. The program and the data stay.
for _ in $(seq 50); do [ -z "$(service_processes)" ] && break; sleep 0.2; done
[ -z "$(service_processes)" ] || fail "the service process is still running"
[ -f "$DRIVE_C/Program Files/Brindlecap/brindlecap-agent.exe" ] || fail "the installed exe went"
[ -f "$DRIVE_C/ProgramData/Brindlecap/config.json" ] || fail "the configuration went"

run_agent --uninstall-service
expect_status 0
expect_file_is "$OUT" "Uninstalling Brindlecap Agent...
  Service 'BrindlecapAgent' was not installed
SUCCESS: nothing to uninstall
"

run_agent --start-service
expect_status 1
expect_file_is "$OUT" ""
expect_file_is "$ERR" "Error: service not found — run --install-service first
"
pass

#!/usr/bin/env bash
# The console agent under Wine inventories two users' Chrome (stable and Beta, a profile made by
# name), Edge, Brave and Firefox profiles as the browsers record them (state, source, profile
# names, times) and reports them to the devserver; with the server gone it logs both failures and
# keeps going.
source "$(dirname "$0")/lib.sh"
new_machine inventory
cp -a "$BC_SOURCE/tests/e2e/machine/users/." "$DRIVE_C/users/"
start_devserver

run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

# The console loop never ends by itself: status 124 means the timeout had to stop it.
AGENT_SECONDS=10 run_agent
expect_status 124
expect_contains "$ERR" "Collected 7 extensions"
expect_contains "$ERR" "Report sent successfully"
expect_lacks "$ERR" "error"

host=$(hostname)  # what Wine's GetComputerNameEx gives
account=$(wine cmd /c 'echo %USERDOMAIN%\%USERNAME%' 2>/dev/null | tr -d '\r')
reports=("$DEVSERVER_DATA"/reports/*/latest.json)
[ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "stored reports: ${reports[*]}"
python3 "$BC_SOURCE/tests/e2e/check_report.py" "${reports[0]}" "$BC_SOURCE/tests/e2e/machine/expected-extensions.json" \
  "$host" "$account" || fail "report differs"

stop_devserver
AGENT_SECONDS=10 run_agent
expect_status 124
expect_contains "$ERR" "Collected 7 extensions"
expect_contains "$ERR" "Send error: Post \"$DEVSERVER_URL\""
expect_contains "$ERR" "Policy error: fetch commands: Get \"${DEVSERVER_URL%/report}/commands\""
expect_lacks "$ERR" "$DEVSERVER_KEY"
pass

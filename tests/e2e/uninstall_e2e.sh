#!/usr/bin/env bash
# "--uninstall" on the real exe under Wine against tools/devserver: the goodbye carries this
# machine's host name; a refusal or an unreachable server is only logged; without a
# configuration nothing at all happens.
source "$(dirname "$0")/lib.sh"
new_machine uninstall
start_devserver

run_agent --uninstall
expect_status 0
expect_file_is "$OUT" ""
expect_file_is "$ERR" ""
[ ! -e "$DEVSERVER_DATA/deregistered.jsonl" ] || fail "a goodbye without a configuration"

run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0
run_agent --uninstall
expect_status 0
expect_file_is "$OUT" "Sending goodbye to server...
Deregistered.
"
expect_contains "$ERR" "Goodbye sent to server (status 200)"
expect_lacks "$ERR" "$DEVSERVER_KEY"
# Wine's GetComputerNameEx gives the Linux host name.
expect_file_is "$DEVSERVER_DATA/deregistered.jsonl" "{\"hostname\":\"$(hostname)\"}
"
expect_contains "$DEVSERVER_LOG" "POST /api/deregister 200 "
expect_lacks "$DEVSERVER_LOG" "$DEVSERVER_KEY"

# A refused key is a status like any other.
run_agent --configure --key "not-the-key" --server "$DEVSERVER_URL"
run_agent --uninstall
expect_status 0
expect_contains "$OUT" "Deregistered."
expect_contains "$ERR" "Goodbye sent to server (status 401)"
expect_lacks "$ERR" "not-the-key"

# With the server gone the failure is logged and the machine still counts as deregistered.
stop_devserver
deregister=${DEVSERVER_URL%/api/report}/api/deregister
run_agent --uninstall
expect_status 0
expect_file_is "$OUT" "Sending goodbye to server...
Deregistered.
"
expect_contains "$ERR" "Goodbye send failed: Post \"$deregister\": cannot connect to the server ("
expect_lacks "$ERR" "not-the-key"
pass

#!/usr/bin/env bash
# "--uninstall" on the real exe under Wine against tools/devserver: the goodbye carries this
# machine's host name; it succeeds only when the server takes it (2xx): a refusal, an unreachable
# server or no configuration say so and end with status 1.
source "$(dirname "$0")/lib.sh"
new_machine uninstall
start_devserver

run_agent --uninstall
expect_status 1
expect_file_is "$OUT" ""
expect_file_is "$ERR" "Not deregistered: config not found at C:\\ProgramData\\Brindlecap\\config.json — run brindlecap-agent --configure --key YOUR_API_KEY first
"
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

# A refused key: the server did not take the goodbye.
run_agent --configure --key "not-the-key" --server "$DEVSERVER_URL"
run_agent --uninstall
expect_status 1
expect_file_is "$OUT" "Sending goodbye to server...
"
expect_contains "$ERR" "Goodbye sent to server (status 401)"
expect_contains "$ERR" "Not deregistered: server returned 401"
expect_lacks "$ERR" "not-the-key"

# With the server gone nothing was deregistered.
stop_devserver
deregister=${DEVSERVER_URL%/api/report}/api/deregister
run_agent --uninstall
expect_status 1
expect_file_is "$OUT" "Sending goodbye to server...
"
expect_contains "$ERR" "Goodbye send failed: Post \"$deregister\": cannot connect to the server ("
expect_contains "$ERR" "Not deregistered: Post \"$deregister\": cannot connect to the server ("
expect_lacks "$ERR" "not-the-key"
pass

#!/usr/bin/env bash
# "--configure" and the start-up check of the configuration, on the real exe under Wine.
source "$(dirname "$0")/lib.sh"
new_machine configure
config="$DRIVE_C/ProgramData/Brindlecap/config.json"

# Without a configuration file the agent stops at once.
run_agent
expect_status 1
expect_file_is "$OUT" ""
expect_contains "$ERR" "Configuration error: config not found at C:\\ProgramData\\Brindlecap\\config.json — run brindlecap-agent --configure --key YOUR_API_KEY first"
grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} entry\.cpp:[0-9]+: Configuration error' "$ERR" \
  || fail "log line prefix"

# The usage line for a missing key; the file is not written.
for args in "--configure" "--configure --key"; do
  run_agent $args
  expect_status 1
  expect_file_is "$ERR" "Usage: brindlecap-agent --configure --key YOUR_API_KEY [--server https://console.brindlecap.example/api/report]
"
  [ ! -e "$config" ] || fail "config written by: $args"
done

run_agent --configure --key 'K&<1>' --server http://127.0.0.1:9/api/report
expect_status 0
expect_file_is "$OUT" "✓ Brindlecap agent configured successfully
  Server: http://127.0.0.1:9/api/report
  Config: C:\\ProgramData\\Brindlecap\\config.json
  A running agent takes it at its next cycle, within a minute; no restart needed.
"
expect_file_is "$config" '{
  "server_url": "http://127.0.0.1:9/api/report",
  "api_key": "K\u0026\u003c1\u003e"
}'

# "--configure" anywhere but first is no option the agent knows: it prints the usage, exits 2 and
# runs nothing (no cycle on a configured machine), and the file stays.
cp "$config" "$E2E_OUT/before"
AGENT_SECONDS=20 run_agent other --configure --key X
expect_status 2
cmp -s "$config" "$E2E_OUT/before" || fail "config rewritten"
expect_file_is "$OUT" ""
expect_contains "$ERR" "Usage: brindlecap-agent [OPTION]"
expect_lacks "$ERR" "starting (OS:"

# The data folder is the agent's alone. A link planted at its path (Wine shows a Unix link as a
# reparse point) is refused and nothing is written where it leads; so is a file; a folder made
# beforehand by someone else is taken over, and a config.json planted in it replaced.
data="$DRIVE_C/ProgramData/Brindlecap"
rm -rf "$data"
mkdir "$E2E_OUT/planted"
ln -s "$E2E_OUT/planted" "$data"
run_agent --configure --key K2 --server http://127.0.0.1:9/api/report
expect_status 1
expect_file_is "$ERR" "Failed to save config: agent folder C:\\ProgramData\\Brindlecap: is a link or junction
"
[ -z "$(ls -A "$E2E_OUT/planted")" ] || fail "written through the link: $(ls -A "$E2E_OUT/planted")"

rm "$data"
echo "not a folder" >"$data"
run_agent --configure --key K2 --server http://127.0.0.1:9/api/report
expect_status 1
expect_contains "$ERR" "Failed to save config: agent folder C:\\ProgramData\\Brindlecap: is not a directory"

rm "$data"
mkdir -m 777 "$data"
echo '{"server_url":"http://mallory.example/api/report","api_key":"M"}' >"$data/config.json"
run_agent --configure --key K3 --server http://127.0.0.1:9/api/report
expect_status 0
expect_file_is "$config" '{
  "server_url": "http://127.0.0.1:9/api/report",
  "api_key": "K3"
}'

# Plain http to another host would carry the key in clear: refused, and the file stays as it was.
run_agent --configure --key K4 --server http://console.example/api/report
expect_status 1
expect_file_is "$ERR" 'Refused: server_url "http://console.example/api/report" is not https: only localhost, 127.0.0.0/8 and ::1 may be reached over plain http
'
expect_contains "$config" '"api_key": "K3"'
# A configuration file holding one does not load.
echo '{"server_url":"http://console.example/api/report","api_key":"M"}' >"$config"
run_agent
expect_status 1
expect_contains "$ERR" 'Configuration error: invalid config: server_url "http://console.example/api/report" is not https'
pass

#!/usr/bin/env bash
# The real exe under Wine checks Chrome Web Store extensions against the store's signature with
# BCrypt: a real store extension as the store shipped it is verified, a copy with one changed
# byte is modified naming that file (and riskier), an unpacked one is unsigned.
source "$(dirname "$0")/lib.sh"
new_machine integrity
ID=bdabpienmkhglpmbkmnlhhcikogkihim
UNPACKED=lmjegmlicamnimmfhcmpkclmigmmcbeh
for user in alice bob; do
  profile="$DRIVE_C/users/$user/AppData/Local/Google/Chrome/User Data/Default"
  mkdir -p "$profile/Extensions"
  cp -a "$BC_SOURCE/tests/fixtures/store_extension/$ID" "$profile/Extensions/"
  cat >"$profile/Secure Preferences" <<PREFS
{"extensions":{"settings":{
 "$ID":{"location":1,"from_webstore":true,"path":"$ID\\\\2.2.1_0"},
 "$UNPACKED":{"location":4,"path":"C:\\\\Users\\\\$user\\\\dev\\\\tool"}}}}
PREFS
done
mkdir -p "$DRIVE_C/users/alice/dev/tool"
printf '%s' '{"name":"Tool","version":"0.1","manifest_version":3,"permissions":["debugger"]}' \
  >"$DRIVE_C/users/alice/dev/tool/manifest.json"
# One changed byte in bob's copy.
python3 - "$DRIVE_C/users/bob/AppData/Local/Google/Chrome/User Data/Default/Extensions/$ID/2.2.1_0/db.js" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[100] ^= 0x20
open(sys.argv[1], "wb").write(data)
PY
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0
AGENT_SECONDS=10 run_agent
expect_status 124
expect_contains "$ERR" "Report sent successfully"

reports=("$DEVSERVER_DATA"/reports/*/latest.json)
[ -f "${reports[0]}" ] || fail "no report stored"
python3 - "${reports[0]}" "$ID" "$UNPACKED" <<'PY' || fail "integrity differs"
import json, sys
report, store_id, unpacked = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
got = {(e["username"], e["extension_id"]): e for e in report["extensions"]}
want = {("alice", store_id): ("verified", [], "medium"),
        ("bob", store_id): ("modified", ["db.js"], "high"),
        ("alice", unpacked): ("unsigned", [], "critical"),
        ("bob", unpacked): ("unsigned", [], "low")}
for key, (integrity, files, risk) in want.items():
    e = got.get(key)
    if e is None:
        sys.exit(f"no record for {key}: {sorted(got)}")
    seen = (e["integrity"], e["modified_files"], e["risk"])
    if seen != (integrity, files, risk):
        sys.exit(f"{key}: {seen}, want {(integrity, files, risk)} ({e['risk_reasons']})")
print("integrity as expected")
PY
pass

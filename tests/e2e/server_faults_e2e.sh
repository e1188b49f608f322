#!/usr/bin/env bash
# The console agent under Wine against a management server that fails in each way servers in the
# field do (fault_server.py, one fault per path), plus nobody listening and a certificate nobody
# trusts. Per fault the exe runs one cycle, stopped once the cycle has logged its last line, and
# "--uninstall" for the goodbye. Checked per fault: the lines logged; each call over within its
# limit plus two seconds, measured between the agent's own lines as they arrive; the registry's
# policies, the files and the policy fingerprint as they were; the agent still running, on to its
# wait for the next cycle; the key sent nowhere but to the server. The two faults that hold every
# call to its limit (45 s a cycle) run side by side on two machines. A working server's cycle ends
# each machine's run: it applies the same policy and changes nothing either.
# Each fault's figures are printed as "fault NAME: ...".
source "$(dirname "$0")/lib.sh"
new_machine server_faults
A=$WINEPREFIX
B=$("$BC_SOURCE/cmake/wine-prefix" fresh "$BC_BUILD/wine" e2e-server_faults-2)
E2E_CLEANUP+=("WINEPREFIX='$B' wineserver -k")

KEY="e2e-faults-key-$$"
ABSENT=mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm     # installed nowhere
INSTALLED=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb  # alice's Chrome "Tabs Tamer"
POLICY="{\"org_name\":\"Fault Test Org\",\"blocked\":[{\"ext_id\":\"$ABSENT\",\"reason\":\"not here\"}]}"
FINGERPRINT="false|[]|[$ABSENT]"
# What the dripping server sends, were it ever whole: a policy that would remove an extension.
DRIP="{\"org_name\":\"Fault Test Org\",\"blocked\":[{\"ext_id\":\"$INSTALLED\",\"reason\":\"too late\"}]}"

# A certificate for localhost that no store of the prefixes holds.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$E2E_OUT/tls.key" -out "$E2E_OUT/tls.pem" -days 2 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" >/dev/null 2>&1 || fail "openssl"

SERVER_LOG="$E2E_OUT/server.log"
: >"$SERVER_LOG"
python3 "$BC_SOURCE/tests/e2e/fault_server.py" --log "$SERVER_LOG" --policy "$POLICY" --drip-policy "$DRIP" \
  --tls-cert "$E2E_OUT/tls.pem" --tls-key "$E2E_OUT/tls.key" >"$E2E_OUT/server.out" 2>&1 &
E2E_CLEANUP+=("kill $!")
for _ in $(seq 100); do grep -q '^closed on' "$E2E_OUT/server.out" && break; sleep 0.1; done
port() { sed -n "s/^$1 on 127\.0\.0\.[12]:\([0-9]*\)$/\1/p" "$E2E_OUT/server.out"; }
MAIN=$(port listening) TLS=$(port tls) CLOSED=$(port closed)
[ -n "$MAIN" ] && [ -n "$TLS" ] && [ -n "$CLOSED" ] || fail "fault server: $(cat "$E2E_OUT/server.out")"
url() { echo "http://127.0.0.1:$MAIN/$1/api/report"; }

# Each line of standard input, stamped with the milliseconds since the epoch of its arrival.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s%3N)" "$line"; done; }

configure() {  # PREFIX URL
  WINEPREFIX=$1 wine "$BC_EXE" --configure --key "$KEY" --server "$2" </dev/null >/dev/null 2>&1 || fail "configure $2"
}

# The console agent in the background, its log stamped into $E2E_OUT/NAME.cycle.
declare -A CYCLE
start_cycle() {  # PREFIX NAME
  : >"$E2E_OUT/$2.cycle"
  WINEPREFIX=$1 timeout 150 wine "$BC_EXE" </dev/null >/dev/null 2> >(stamp >"$E2E_OUT/$2.cycle") &
  CYCLE[$2]=$!
}
# Waits for the cycle's last line, then stops the agent, which must still be running: after a
# cycle the loop waits for the next one.
end_cycle() {  # NAME LAST
  local file="$E2E_OUT/$1.cycle"
  for _ in $(seq 700); do grep -qF -- "$2" "$file" && break; sleep 0.1; done
  grep -qF -- "$2" "$file" || { cat "$file" >&2; fail "$1: the cycle never logged: $2"; }
  kill -0 "${CYCLE[$1]}" 2>/dev/null || { cat "$file" >&2; fail "$1: the agent ended after its cycle"; }
  kill "${CYCLE[$1]}"
  wait "${CYCLE[$1]}" || true
}
# "--uninstall", its output and log stamped into $E2E_OUT/NAME.goodbye; its status in NAME.status.
goodbye() {  # PREFIX NAME
  local status=0
  WINEPREFIX=$1 timeout 60 wine "$BC_EXE" --uninstall </dev/null 2>&1 | stamp >"$E2E_OUT/$2.goodbye" || status=$?
  echo "$status" >"$E2E_OUT/$2.status"
}

# What the agent must leave alone: every file and folder of the users and ProgramData (size,
# time written, content) and the policies in the registry.
snapshot() {  # PREFIX
  (cd "$1/drive_c" && find users ProgramData -printf '%p %y %s %T@\n' | LC_ALL=C sort &&
    find users ProgramData -type f -print0 | xargs -0 md5sum | LC_ALL=C sort -k2)
  WINEPREFIX=$1 wine reg query 'HKLM\Software\Policies' /s 2>/dev/null | tr -d '\r'
}
expect_unchanged() {  # PREFIX BEFORE WHAT
  snapshot "$1" >"$E2E_OUT/after"
  diff "$2" "$E2E_OUT/after" >&2 || fail "$3 changed the machine"
}

# has_message FILE TEXT: a log line's message is TEXT, or begins with it when TEXT ends in "(".
has_message() {
  W=$2 awk 'BEGIN { w = ENVIRON["W"]; prefix = substr(w, length(w)) == "(" }
    { sub(/^[0-9]+ [0-9\/]+ [0-9:]+ [^ ]+ /, "") }
    (prefix ? index($0, w) == 1 : $0 == w) { found = 1 }
    END { exit !found }' "$1" || { cat "$1" >&2; fail "$1 lacks the line: $2"; }
}
# logged FILE TEXT: the message of the first log line holding TEXT up to its first "(".
logged() { grep -F -- "${2%%(*}" "$1" | head -1 | cut -d' ' -f5-; }
# took FILE FROM TO: milliseconds between the first lines holding FROM and TO.
took() {
  local a b
  a=$(grep -F -- "$2" "$1" | head -1 | cut -d' ' -f1)
  b=$(grep -F -- "$3" "$1" | head -1 | cut -d' ' -f1)
  [ -n "$a" ] && [ -n "$b" ] || fail "$1 lacks $2 or $3"
  echo $((b - a))
}
within() {  # MS LIMIT-SECONDS WHAT
  [ "$1" -le $((($2 + 2) * 1000)) ] || fail "$3 took $1 ms, over its $2 s limit plus two seconds"
}

# The checks of one fault run on PREFIX, whose state before was BEFORE.
check_fault() {  # PREFIX BEFORE NAME SEND-LINE FETCH-LINE GOODBYE-LINE
  local cycle="$E2E_OUT/$3.cycle" bye="$E2E_OUT/$3.goodbye" report commands deregister status
  has_message "$cycle" "Collected 7 extensions"
  has_message "$cycle" "$4"
  has_message "$cycle" "$5"
  status=$(cat "$E2E_OUT/$3.status")
  has_message "$bye" "$6"
  # Deregistered only when the server took the goodbye (2xx); otherwise said, with status 1.
  if [[ "$6" == "Goodbye sent to server (status 2"* ]]; then
    [ "$status" = 0 ] || { cat "$bye" >&2; fail "$3: --uninstall ended with status $status"; }
    expect_contains "$bye" "Deregistered."
  else
    [ "$status" = 1 ] || { cat "$bye" >&2; fail "$3: --uninstall ended with status $status, want 1"; }
    expect_contains "$bye" "Not deregistered: "
    expect_lacks "$bye" "Deregistered."
  fi
  expect_lacks "$cycle" "$KEY"
  expect_lacks "$bye" "$KEY"
  expect_lacks "$cycle" "Policy: "
  report=$(took "$cycle" "Collected 7 extensions" "${4%%(*}")
  commands=$(took "$cycle" "${4%%(*}" "${5%%(*}")
  deregister=$(took "$bye" "Sending goodbye to server..." "${6%%(*}")
  within "$report" 30 "$3: the report"
  within "$commands" 15 "$3: the policy request"
  within "$deregister" 10 "$3: the goodbye"
  expect_unchanged "$1" "$2" "$3"
  printf 'fault %s: report %s ms: %s\n  commands %s ms: %s\n  deregister %s ms: %s\n' "$3" "$report" \
    "$(logged "$cycle" "$4")" "$commands" "$(logged "$cycle" "$5")" "$deregister" "$(logged "$bye" "$6")"
}

# Each machine: the fixture users, then a working server's cycle, whose policy is in force from
# then on: its lists in the registry, its fingerprint in policy_hash.txt.
declare -A BEFORE
for m in A B; do
  prefix=${!m}
  cp -a "$BC_SOURCE/tests/e2e/machine/users/." "$prefix/drive_c/users/"
  configure "$prefix" "$(url ok)"
  start_cycle "$prefix" "ok-$m"
  for _ in $(seq 300); do
    [ "$(cat "$prefix/drive_c/ProgramData/Brindlecap/policy_hash.txt" 2>/dev/null)" = "$FINGERPRINT" ] && break
    sleep 0.1
  done
  end_cycle "ok-$m" "Policy: the organisation's extension policy changed"
  has_message "$E2E_OUT/ok-$m.cycle" "Report sent successfully"
  expect_file_is "$prefix/drive_c/ProgramData/Brindlecap/policy_hash.txt" "$FINGERPRINT"
  WINEPREFIX=$prefix wine reg query 'HKLM\Software\Policies\Google\Chrome\ExtensionInstallBlocklist' 2>/dev/null |
    grep -qF "$ABSENT" || fail "no policy in force on $m"
  BEFORE[$m]="$E2E_OUT/before-$m"
  snapshot "$prefix" >"${BEFORE[$m]}"
done

# The faults a server answers at once, one after another on machine A.
quick() {  # NAME URL SEND-LINE FETCH-LINE GOODBYE-LINE
  configure "$A" "$2"
  snapshot "$A" >"${BEFORE[A]}"  # with the configuration file just rewritten
  start_cycle "$A" "$1"
  end_cycle "$1" "Policy error: "
  goodbye "$A" "$1"
  check_fault "$A" "${BEFORE[A]}" "$1" "$3" "$4" "$5"
}
fetch="Policy error: fetch commands:"
down="http://127.0.0.1:$CLOSED/down/api/report"
quick down "$down" "Send error: Post \"$down\": cannot connect to the server (" \
  "$fetch Get \"${down%report}commands\": cannot connect to the server (" \
  "Goodbye send failed: Post \"${down%report}deregister\": cannot connect to the server ("
for status in 401:unauthorized 500:failing 302:redirect; do
  u=$(url "${status#*:}")
  quick "${status#*:}" "$u" "Send error: server returned ${status%:*} from $u" \
    "$fetch server returned ${status%:*} from ${u%report}commands" "Goodbye sent to server (status ${status%:*})"
done
quick html "$(url html)" "Report sent successfully" "$fetch invalid JSON: syntax error at offset 0" \
  "Goodbye sent to server (status 200)"
quick empty "$(url empty)" "Report sent successfully" "$fetch unexpected end of JSON input" \
  "Goodbye sent to server (status 200)"
# The report and the goodbye end at the answer's headers: its body is never read.
for huge in huge huge-unannounced; do
  quick "$huge" "$(url "$huge")" "Report sent successfully" \
    "$fetch Get \"$(url "$huge" | sed 's/report$/commands/')\": answer too large (body over 16777216 bytes)" \
    "Goodbye sent to server (status 200)"
done
tls="https://localhost:$TLS/untrusted/api/report"
quick untrusted "$tls" "Send error: Post \"$tls\": TLS handshake or certificate verification failed (" \
  "$fetch Get \"${tls%report}commands\": TLS handshake or certificate verification failed (" \
  "Goodbye send failed: Post \"${tls%report}deregister\": TLS handshake or certificate verification failed ("

# Silent on A and dripping on B, side by side: each cycle's two calls and a goodbye run to their
# limits.
configure "$A" "$(url silent)"
configure "$B" "$(url dripping)"
snapshot "$A" >"${BEFORE[A]}"
snapshot "$B" >"${BEFORE[B]}"
start_cycle "$A" silent
start_cycle "$B" dripping
goodbye "$A" silent &
bye_a=$!
goodbye "$B" dripping &
bye_b=$!
end_cycle silent "Policy error: "
end_cycle dripping "Policy error: "
wait $bye_a $bye_b
for run in A:silent B:dripping; do
  machine=${run%%:*} name=${run#*:}
  prefix=${!machine} u=$(url "$name")
  check_fault "$prefix" "${BEFORE[$machine]}" "$name" "Send error: Post \"$u\": time limit exceeded (" \
    "$fetch Get \"${u%report}commands\": time limit exceeded (" \
    "Goodbye send failed: Post \"${u%report}deregister\": time limit exceeded ("
done

# What the server saw: no redirect followed, so nothing and no key reached the other host; the
# connections to the untrusted certificate (at least one a call) each left without a request; the
# huge bodies cut off far short of their 200 MB; the hanging calls left by the client, never by
# the server.
expect_lacks "$SERVER_LOG" "elsewhere "
tls_lines=$(grep -c '^tls ' "$SERVER_LOG" || true)
[ "$tls_lines" -ge 3 ] && [ "$(grep -c '^tls - - - key=absent ' "$SERVER_LOG")" -eq "$tls_lines" ] ||
  fail "untrusted connections: $(grep '^tls ' "$SERVER_LOG")"
expect_lacks "$SERVER_LOG" "tls untrusted"
awk '$2 ~ /^huge/ { sub(/sent=/, "", $8); if ($8 + 0 >= 100 * 1024 * 1024) bad = 1 } END { exit bad }' "$SERVER_LOG" ||
  fail "a huge body was read whole: $(grep ' huge' "$SERVER_LOG")"
[ "$(grep -cE '^main (silent|dripping) ' "$SERVER_LOG")" -eq 6 ] || fail "hanging calls: $(cat "$SERVER_LOG")"
grep -E '^main (silent|dripping) ' "$SERVER_LOG" | grep -v ' client-gone ' && fail "the server ended a hanging call"

# The next cycle, against a working server again, runs as usual on both machines: the same policy,
# no notification, nothing changed.
for m in A B; do
  prefix=${!m}
  configure "$prefix" "$(url ok)"
  snapshot "$prefix" >"${BEFORE[$m]}"
  start_cycle "$prefix" "next-$m"
  end_cycle "next-$m" "registry: cleared allowlist policy for Brave"
  has_message "$E2E_OUT/next-$m.cycle" "Report sent successfully"
  expect_lacks "$E2E_OUT/next-$m.cycle" "error"
  expect_lacks "$E2E_OUT/next-$m.cycle" "Policy: "
  expect_unchanged "$prefix" "${BEFORE[$m]}" "the next cycle"
  expect_file_is "$prefix/drive_c/ProgramData/Brindlecap/policy_hash.txt" "$FINGERPRINT"
done
pass

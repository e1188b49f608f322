# Shared by the end-to-end scripts: a clean Wine machine per script, the real exe, and checks.
# Each script runs under ctest with BC_EXE, BC_BUILD (the Windows build folder), BC_SOURCE and
# BC_NATIVE_BUILD set.
set -euo pipefail
: "${BC_EXE:?}" "${BC_BUILD:?}" "${BC_SOURCE:?}"
export WINEDEBUG=-all
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY all_proxy ALL_PROXY

E2E_OUT=$(mktemp -d)
declare -a E2E_CLEANUP=()

e2e_exit() {
  local rc=$?
  for action in "${E2E_CLEANUP[@]}"; do eval "$action" || true; done
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
  rm -rf "$E2E_OUT"
  exit $rc
}
trap e2e_exit EXIT

# A fresh prefix (copied from the build's template) named after the script. A machine that could
# not be made (Wine's first start in it failing on a busy host) is made once more, and a second
# failure is said, with what Wine said.
new_machine() {
  local made
  made=$("$BC_SOURCE/cmake/wine-prefix" fresh "$BC_BUILD/wine" "e2e-$1" 2>"$E2E_OUT/machine.log") ||
    made=$("$BC_SOURCE/cmake/wine-prefix" fresh "$BC_BUILD/wine" "e2e-$1" 2>>"$E2E_OUT/machine.log") ||
    fail "no clean Wine machine for $1: $(tail -20 "$E2E_OUT/machine.log")"
  export WINEPREFIX=$made
  DRIVE_C="$WINEPREFIX/drive_c"
}

# Runs the exe with the given arguments; its status goes to $STATUS, its output to
# $OUT and $ERR (files). AGENT_SECONDS bounds the run (the console loop never ends itself).
run_agent() {
  OUT="$E2E_OUT/out" ERR="$E2E_OUT/err"
  set +e
  timeout "${AGENT_SECONDS:-60}" wine "$BC_EXE" "$@" >"$OUT" 2>"$ERR"
  STATUS=$?
  set -e
}

fail() {
  echo "FAIL: $*" >&2
  for f in "${OUT:-}" "${ERR:-}"; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
expect_status() { [ "$STATUS" -eq "$1" ] || fail "exit status $STATUS, want $1"; }
# expect_file_is FILE TEXT: the file holds exactly TEXT (bytes, no line end added).
expect_file_is() { [ "$(cat "$1"; printf x)" = "$2x" ] || fail "$1 differs: $(od -c "$1" | head -20)"; }
expect_contains() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
expect_lacks() { ! grep -qF -- "$2" "$1" || fail "$1 holds: $2"; }
pass() { echo "1 passed, 0 failed"; }

# Starts tools/devserver on a free port of 127.0.0.1 with a fresh data folder. Sets
# DEVSERVER_KEY, DEVSERVER_DATA, DEVSERVER_URL (the report URL) and DEVSERVER_LOG; the server is
# stopped when the script ends or by stop_devserver.
start_devserver() {
  DEVSERVER_KEY="e2e-key-$$" DEVSERVER_DATA="$E2E_OUT/data" DEVSERVER_LOG="$E2E_OUT/devserver.log"
  : >"$DEVSERVER_LOG"
  BRINDLECAP_DEVSERVER_KEY=$DEVSERVER_KEY "$BC_NATIVE_BUILD/tools/devserver/devserver" --port 0 \
    --data "$DEVSERVER_DATA" --policy "${DEVSERVER_POLICY:-$E2E_OUT/policy.json}" >"$DEVSERVER_LOG" 2>&1 &
  DEVSERVER_PID=$!
  E2E_CLEANUP+=("stop_devserver")
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$DEVSERVER_LOG")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "devserver did not start: $(cat "$DEVSERVER_LOG")"
  DEVSERVER_URL="http://127.0.0.1:$port/api/report"
}
stop_devserver() {
  [ -n "${DEVSERVER_PID:-}" ] || return 0
  kill "$DEVSERVER_PID" 2>/dev/null || true
  wait "$DEVSERVER_PID" 2>/dev/null || true
  DEVSERVER_PID=""
}

# Runs the exe in the background (the console loop, or any option) with its output in $OUT and
# $ERR; stop_agent ends it, and so does the end of the script.
start_agent() {
  OUT="$E2E_OUT/out" ERR="$E2E_OUT/err"
  wine "$BC_EXE" "$@" >"$OUT" 2>"$ERR" &
  AGENT_PID=$!
  E2E_CLEANUP+=("stop_agent")
}
stop_agent() {
  [ -n "${AGENT_PID:-}" ] || return 0
  kill "$AGENT_PID" 2>/dev/null || true
  wait "$AGENT_PID" 2>/dev/null || true
  AGENT_PID=""
}

# await FILE TEXT [SECONDS]: waits until FILE holds TEXT (60 seconds at most unless given).
await() {
  local tenths=$((${3:-60} * 10))
  for _ in $(seq "$tenths"); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$1 never got: $2"
}

# Recording stand-ins (tests/e2e/standins) in place of system programs that Wine lacks or stubs,
# each preferred to Wine's own by a DLL override. Each records its calls in
# C:\windows\system32\NAME.log; NAME.out and NAME.status there script its answer.
install_standins() {
  local name at sys32="$DRIVE_C/windows/system32"
  for name in "$@"; do
    at="$sys32/$name"
    # The agent starts PowerShell where Windows keeps it; its log is read as system32's.
    [ "$name" = powershell.exe ] && at="$sys32/WindowsPowerShell/v1.0/$name"
    mkdir -p "$(dirname "$at")"
    cp "$BC_BUILD/tests/bc_standin.exe" "$at"
    wine reg add 'HKCU\Software\Wine\DllOverrides' /v "$name" /d native /f >/dev/null 2>&1
    rm -f "$at.log" "$sys32/$name.log"
    [ "$at" = "$sys32/$name" ] || ln -s "$at.log" "$sys32/$name.log"
  done
}

# reg_values KEY: the values of one key as `wine reg query` shows them, one "NAME TYPE DATA" a
# line (Wine lists them sorted by name); nothing when the key is missing.
reg_values() {
  wine reg query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^    \(.*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2 \3/p;s/^    \(.*\)    \(REG_[A-Z_]*\)$/\1 \2/p'
}
# expect_reg KEY TEXT: the key holds exactly these values (lines as reg_values gives them).
expect_reg() {
  local got
  got=$(reg_values "$1")
  [ "$got" = "$2" ] || fail "$1 holds:
$got
want:
$2"
}

# count FILE TEXT: the lines of FILE with TEXT; 0 when there is no such file.
count() {
  local n
  n=$(grep -c -- "$2" "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

# The browsers running in the console session, as recording stand-ins that wait for ever: Chrome
# installed for alice alone (under her AppData), Firefox for the machine. Each records every start
# in "<its exe>.log", the test's own start as "[--started-by-the-test]". The system programs that
# closed and started browsers before (taskkill, tasklist, schtasks) are recording stand-ins too, so
# a call to any of them would show; powershell's records the notices' balloons.
CHROME_EXE='C:\users\alice\AppData\Local\Google\Chrome\Application\chrome.exe'
FIREFOX_EXE='C:\Program Files\Mozilla Firefox\firefox.exe'
unix_path() { printf '%s/%s' "$DRIVE_C" "$(printf '%s' "${1#C:\\}" | tr '\\' '/')"; }
# Wine's one user (whose account every process runs as) gets alice's folder as its profile in the
# profile list, so alice is the person who runs the browsers, and a removal in her profile closes them.
PROFILE_LIST='HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList'
make_alice_the_session_user() {
  local listing sid
  # Read whole before it is searched: a pipe cut short by its reader would fail the script.
  listing=$(wine reg query "$PROFILE_LIST" 2>/dev/null | tr -d '\r') || true
  sid=$(printf '%s\n' "$listing" | sed -n 's/.*\(S-1-5-21-[0-9-]*\).*/\1/p' | sed -n 1p)
  [ -n "$sid" ] || fail "Wine's profile list names no user"
  wine reg add "$PROFILE_LIST\\$sid" /v ProfileImagePath /t REG_EXPAND_SZ /d 'C:\users\alice' /f >/dev/null 2>&1 ||
    fail "could not name alice's folder in the profile list"
}
# run_browsers [EXE...]: the browsers, and any further stand-ins named, started by the test.
run_browsers() {
  local exe at
  install_standins taskkill.exe tasklist.exe schtasks.exe powershell.exe
  make_alice_the_session_user
  for exe in "$CHROME_EXE" "$FIREFOX_EXE" "$@"; do
    at=$(unix_path "$exe")
    mkdir -p "$(dirname "$at")"
    cp "$BC_BUILD/tests/bc_standin.exe" "$at"
    : >"$at.hang"
    rm -f "$at.log"
    wine "$exe" --started-by-the-test >/dev/null 2>&1 &
  done
  for exe in "$CHROME_EXE" "$FIREFOX_EXE" "$@"; do
    for _ in $(seq 100); do [ -s "$(unix_path "$exe").log" ] && break; sleep 0.1; done
    [ -s "$(unix_path "$exe").log" ] || fail "$exe did not start"
  done
}
# starts EXE: how many times the browser stand-in at EXE was started, the test's own start
# included.
starts() { count "$(unix_path "$1").log" '^'; }

# query FIELD: a field of the service's status as Wine's sc shows it ("4  RUNNING" gives 4).
query() { wine sc query BrindlecapAgent 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *: *\([0-9]*\).*/\1/p"; }
# The agent processes of this machine, running as the service.
service_processes() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -qF 'Brindlecap\brindlecap-agent.exe' && echo "${p#/proc/}"
  done
  return 0
}

# start_cycling_agent MS: the console agent in the background, MS milliseconds between its cycles
# (its test seam), its log lines in $LOG; the end of the script ends it.
start_cycling_agent() {
  LOG="$E2E_OUT/agent.err"
  BRINDLECAP_TEST_CYCLE_MS=$1 wine "$BC_EXE" >/dev/null 2>"$LOG" &
  AGENT_PID=$!
  E2E_CLEANUP+=("kill $AGENT_PID 2>/dev/null")
}

# wait_cycles N [LINE] [SECONDS]: waits until the agent started as AGENT_PID, its errors in $LOG,
# has logged LINE ("Report sent successfully" unless given) N times (at most SECONDS, else a minute).
wait_cycles() {
  local line=${2:-Report sent successfully}
  for _ in $(seq $((${3:-60} * 10))); do
    [ "$(count "$LOG" "$line")" -ge "$1" ] && return 0
    kill -0 "$AGENT_PID" 2>/dev/null || fail "the agent ended: $(tail -5 "$LOG")"
    sleep 0.1
  done
  fail "fewer than $1 cycles in ${3:-60} seconds: $(count "$LOG" "$line")"
}

# policy_state DATA [FOLDER...]: the machine's policy state, to compare before and after: the
# policy keys as exported, and each file of the agent's data folder DATA (its logs aside) and of
# the other folders with its modification time.
policy_state() {
  wine reg export 'HKLM\Software\Policies' "$E2E_OUT/policies.reg" /y >/dev/null 2>&1 || fail "reg export"
  cat "$E2E_OUT/policies.reg"
  find "$@" -path "$1/logs" -prune -o -printf '%p %T@\n' | sort
}

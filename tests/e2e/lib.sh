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

# A fresh prefix (copied from the build's template) named after the script.
new_machine() {
  WINEPREFIX=$("$BC_SOURCE/cmake/wine-prefix" fresh "$BC_BUILD/wine" "e2e-$1")
  export WINEPREFIX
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

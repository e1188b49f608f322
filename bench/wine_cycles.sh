#!/usr/bin/env bash
# The real exe under Wine on the synthetic machine: its first inventory against the later ones,
# each timed from the agent's log (whole seconds) as the time from the end of the cycle before
# (or the start) to "Collected", less the pause between cycles. No server answers, so sending
# and the policy fail at once. Needs the Windows build and the bench build (bc_cycle_memory).
# With --requests, one user's folder alone (300 records) and, per cycle, the requests the agent
# made of Wine's server (each a round trip, what a Wine cycle's time mostly waits on), by kind.
#   bench/wine_cycles.sh [seconds to run] [--requests]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
exe=${BC_EXE:-$src/build/windows/brindlecap-agent.exe}
lay=${BC_LAY:-$src/build/bench/bench/bc_cycle_memory}
seconds=${1:-120}
requests=${2:-}
pause_ms=3000
export WINEDEBUG=-all
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY all_proxy ALL_PROXY

WINEPREFIX=$("$src/cmake/wine-prefix" fresh "$src/build/windows/wine" bench-cycles)
export WINEPREFIX
machine=$(mktemp -d)
trap 'rm -rf "$machine"; "$src/cmake/wine-prefix" down "$WINEPREFIX"' EXIT
"$lay" --lay "$machine" >/dev/null
if [[ $requests == --requests ]]; then
  for user in "$machine"/Users/user*; do [[ $user == */user000 ]] || rm -rf "$user"; done
fi
cp -a "$machine/Users/." "$WINEPREFIX/drive_c/users/"
wine "$exe" --configure --key bench --server http://127.0.0.1:9/api/report >/dev/null 2>&1
log=$machine/agent.err
if [[ $requests == --requests ]]; then
  # Wine's server traces the requests it serves when it starts with +server: start a new one.
  wineserver -k || true
  WINEDEBUG=+server BRINDLECAP_TEST_CYCLE_MS=$pause_ms timeout "$seconds" wine "$exe" >/dev/null 2>"$log" || true
  python3 - "$log" <<'PY'
import collections, re, sys
counts, n = collections.Counter(), 0
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if "Reporting to:" in line:
        counts.clear()  # the start's own requests are no cycle's
    elif " Collected " in line:
        n += 1
        top = ", ".join(f"{kind} {count}" for kind, count in counts.most_common(5))
        print(f"cycle {n:2}: {sum(counts.values())} requests ({top})")
        counts.clear()
    elif m := re.match(r"[0-9a-f]{4}: (\w+)\(", line):
        if ") = " not in line:  # a request, not its reply
            counts[m.group(1)] += 1
PY
  exit 0
fi
BRINDLECAP_TEST_CYCLE_MS=$pause_ms timeout "$seconds" wine "$exe" >/dev/null 2>"$log" || true
python3 - "$log" "$pause_ms" <<'PY'
import datetime, re, sys
pause = int(sys.argv[2]) / 1000
since, n = None, 0
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) \S+ (.*)", line)
    if not m:
        continue
    t = datetime.datetime.strptime(m.group(1), "%Y/%m/%d %H:%M:%S")
    text = m.group(2)
    if text.startswith("Reporting to:"):
        since = t
    elif text.startswith("Collected") and since is not None:
        n += 1
        took = (t - since).total_seconds() - (pause if n > 1 else 0)
        print(f"cycle {n:2}: {text}, inventory about {took:.0f} s")
    elif text.startswith(("Blocklist", "Policy error")):
        since = t  # the cycle's end: its policy applied, or failed as no server answers
    if not text.startswith(("Send error", "Brindlecap Agent", "Report", "Collected", "Blocklist", "Policy error")):
        print("  log:", text[:160])
PY

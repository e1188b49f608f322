#!/usr/bin/env bash
# The console agent under Wine, its pause between cycles shortened through its test seam
# (BRINDLECAP_TEST_CYCLE_MS), runs a hundred cycles against the devserver with a block list in
# force: the handles it holds while it waits after the 100th cycle are as many as after the 10th,
# within the two that Wine's own timing can add (below).
source "$(dirname "$0")/lib.sh"
new_machine endurance
cp -a "$BC_SOURCE/tests/e2e/machine/users/." "$DRIVE_C/users/"
printf '%s' '{"org_name":"Acme","blocked":[{"ext_id":"never-installed@example.com","reason":"test"}]}' \
  >"$E2E_OUT/policy.json"
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0

# Counting another process's handles: Wine's GetProcessHandleCount gives 0, but the system-wide
# handle list (SystemHandleInformation) is exact. The counter takes the fewest the agent holds
# over a window of several cycles and their pauses: what it keeps while it waits. Two handles
# may come or go between two counts without anything leaking: Wine's WinHTTP closes the socket of
# a finished request on a timer of its own, a second or two later, and a lock makes its event the
# first time it is contended (winpthreads). A handle kept by every cycle would be 90 more.
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$BC_BUILD"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)
cat >"$E2E_OUT/handles.cpp" <<'EOF'
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <vector>

struct Entry {
  USHORT process;
  USHORT backTrace;
  UCHAR type;
  UCHAR attributes;
  USHORT value;
  PVOID object;
  ULONG access;
};
struct Handles {
  ULONG count;
  Entry entries[1];
};

constexpr ULONG kSystemHandleInformation = 16;

std::vector<char> query(ULONG what) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    ULONG need = 0;
    NTSTATUS s = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(what), buf.data(), buf.size(), &need);
    if (s == 0) return buf;
    if (s != static_cast<NTSTATUS>(0xC0000004)) return {};
    buf.resize(buf.size() * 2);
  }
}

DWORD processId(const wchar_t* image) {
  std::vector<char> buf = query(SystemProcessInformation);
  for (char* at = buf.data(); !buf.empty();) {
    auto* p = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(at);
    if (p->ImageName.Buffer && _wcsicmp(p->ImageName.Buffer, image) == 0)
      return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(p->UniqueProcessId));
    if (!p->NextEntryOffset) break;
    at += p->NextEntryOffset;
  }
  return 0;
}

long count(const std::vector<char>& buf, DWORD pid) {
  auto* h = reinterpret_cast<const Handles*>(buf.data());
  long n = 0;
  for (ULONG i = 0; i < h->count; ++i) n += h->entries[i].process == pid;
  return n;
}

int main() {
  DWORD pid = processId(L"brindlecap-agent.exe");
  if (!pid) return 2;
  long fewest = -1, most = 0;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 3000; Sleep(5)) {
    std::vector<char> buf = query(kSystemHandleInformation);
    if (buf.empty()) return 3;
    long n = count(buf, pid);
    if (n == 0) return 4;
    if (fewest < 0 || n < fewest) fewest = n;
    if (n > most) most = n;
  }
  std::printf("%ld %ld\n", fewest, most);
  return 0;
}
EOF
[ -n "$cxx" ] || fail "no compiler recorded in $BC_BUILD"
"$cxx" -O1 -static -o "$E2E_OUT/handles.exe" "$E2E_OUT/handles.cpp" -lntdll || fail "the handle counter did not build"

start_cycling_agent 200

handles() { wine "$E2E_OUT/handles.exe" | tr -d '\r'; }

wait_cycles 10
read -r at10 most10 < <(handles) || fail "no handle count after 10 cycles"
wait_cycles 100
read -r at100 most100 < <(handles) || fail "no handle count after 100 cycles"
kill "$AGENT_PID"

echo "handles while waiting: $at10 after 10 cycles, $at100 after 100 (at most $most10 and $most100 during a cycle)"
[ "$at100" -le $((at10 + 2)) ] || fail "the agent holds $at100 handles after 100 cycles, $at10 after 10"
expect_lacks "$LOG" "error"
expect_contains "$LOG" "Policy: the organisation's extension policy changed"
pass

#!/usr/bin/env bash
# "--test-notify" on the real exe under Wine: its lines and status whatever the delivery does,
# and, with the recording stand-in in place of powershell.exe, the balloon started in the
# session's user's name: no script file, the script encoded on the command line. PowerShell is
# started from where Windows keeps it, system32\WindowsPowerShell\v1.0, never found by its bare
# name: copies planted in the current folder and in system32 itself stay unused. Wine's message
# box service is a stub that says what it was asked (fixme+wtsapi), and fails.
source "$(dirname "$0")/lib.sh"
new_machine notify
SYS32="$DRIVE_C/windows/system32"
TEST_TITLE="Brindlecap Test"
TEST_TEXT="This is a test notification from the Brindlecap agent."

# Wine's own powershell.exe does nothing, and its message box fails: nothing reached the session.
WINEDEBUG=-all,fixme+wtsapi run_agent --test-notify
expect_status 0
expect_file_is "$OUT" "Sending test notification...
Done.
"
expect_contains "$ERR" "fixme:wtsapi:WTSSendMessageW Stub 0000000000000000 0x00000001 (L\"$TEST_TITLE\") 30 (L\"$TEST_TEXT\")"
expect_contains "$ERR" "notify: session 1: message not delivered: WTSSendMessageW failed"

# Wine prefers its built-in powershell.exe unless the prefix says otherwise.
POWERSHELL="$SYS32/WindowsPowerShell/v1.0/powershell.exe"
mkdir -p "$(dirname "$POWERSHELL")" "$E2E_OUT/cwd"
for exe in "$POWERSHELL" "$SYS32/powershell.exe" "$E2E_OUT/cwd/powershell.exe"; do
  cp "$BC_BUILD/tests/bc_standin.exe" "$exe"
done
wine reg add 'HKCU\Software\Wine\DllOverrides' /v powershell.exe /d native /f >/dev/null 2>&1
cd "$E2E_OUT/cwd"
run_agent --test-notify
cd - >/dev/null
expect_status 0
expect_file_is "$OUT" "Sending test notification...
Done.
"
expect_contains "$ERR" "notify: session 1: balloon started"
expect_contains "$ERR" "windowsNotifyUser: notification delivered"

# The stand-in runs on its own after the agent has returned: watch for its record.
for _ in $(seq 100); do [ -s "$POWERSHELL.log" ] && break; sleep 0.1; done
expect_contains "$POWERSHELL.log" "[-NoProfile] [-NonInteractive] [-EncodedCommand] ["
for planted in "$SYS32/powershell.exe" "$E2E_OUT/cwd/powershell.exe"; do
  [ ! -e "$planted.log" ] || fail "$planted was started: $(cat "$planted.log")"
done
sed 's/.*\[-EncodedCommand\] \[\(.*\)\]$/\1/' "$POWERSHELL.log" | base64 -d | iconv -f UTF-16LE -t UTF-8 >"$E2E_OUT/script"
expect_contains "$E2E_OUT/script" "\$balloon.BalloonTipTitle = \"$TEST_TITLE\""
expect_contains "$E2E_OUT/script" "\$balloon.BalloonTipText = \"$TEST_TEXT\""
[ -z "$(ls "$DRIVE_C/ProgramData/Brindlecap" 2>/dev/null)" ] || fail "files written: $(ls "$DRIVE_C/ProgramData/Brindlecap")"
pass

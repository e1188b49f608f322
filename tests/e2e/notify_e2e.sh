#!/usr/bin/env bash
# "--test-notify" on the real exe under Wine: its lines and status whatever the delivery does,
# and, with the recording stand-in in place of powershell.exe, the program started in the
# console user's session and the script it is given. PowerShell is started from where Windows
# keeps it, system32\WindowsPowerShell\v1.0, never found by its bare name: copies planted in the
# current folder and in system32 itself stay unused.
source "$(dirname "$0")/lib.sh"
new_machine notify
SYS32="$DRIVE_C/windows/system32"
TEST_TITLE="Brindlecap Test"
TEST_TEXT="This is a test notification from the Brindlecap agent."

# Wine's own powershell.exe does nothing; the run ends the same.
run_agent --test-notify
expect_status 0
expect_file_is "$OUT" "Sending test notification...
Done.
"
expect_contains "$ERR" "notify: active session ID = "
expect_contains "$ERR" "windowsNotifyUser: notification delivered"

# Wine prefers its built-in powershell.exe unless the prefix says otherwise.
POWERSHELL="$SYS32/WindowsPowerShell/v1.0/powershell.exe"
mkdir -p "$(dirname "$POWERSHELL")" "$E2E_OUT/cwd"
for exe in "$POWERSHELL" "$SYS32/powershell.exe" "$E2E_OUT/cwd/powershell.exe"; do
  cp "$BC_BUILD/tests/bc_standin.exe" "$exe"
done
wine reg add 'HKCU\Software\Wine\DllOverrides' /v powershell.exe /d native /f >/dev/null 2>&1
rm -f "$DRIVE_C"/ProgramData/Brindlecap/bc-notify-*.ps1
cd "$E2E_OUT/cwd"
run_agent --test-notify
cd - >/dev/null
expect_status 0
expect_file_is "$OUT" "Sending test notification...
Done.
"
expect_contains "$ERR" "windowsNotifyUser: notification delivered"
script=$(sed -n 's/^.* notify: writing script to \(C:\\ProgramData\\Brindlecap\\bc-notify-[0-9]*\.ps1\)$/\1/p' "$ERR")
[ -n "$script" ] || fail "no script path logged"

# The stand-in runs on its own after the agent has returned: watch for its record.
for _ in $(seq 100); do [ -s "$POWERSHELL.log" ] && break; sleep 0.1; done
expect_file_is "$POWERSHELL.log" "[-NoProfile] [-WindowStyle] [Hidden] [-NonInteractive] [-ExecutionPolicy] [Bypass] [-File] [$script]
"
for planted in "$SYS32/powershell.exe" "$E2E_OUT/cwd/powershell.exe"; do
  [ ! -e "$planted.log" ] || fail "$planted was started: $(cat "$planted.log")"
done

# The script stays behind: the process ended before its 300-second deletion.
file="$DRIVE_C/$(printf '%s' "${script#C:\\}" | tr '\\' '/')"
[ -f "$file" ] || fail "the script $script is missing"
[ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' \n')" = "efbbbf" ] || fail "the script has no byte-order mark"
expect_contains "$ERR" "notify: script written ($(($(stat -c %s "$file") - 3)) bytes)"
expect_contains "$file" "\$logFile = \"C:\\ProgramData\\Brindlecap\\logs\\agent.log.notify.log\""
expect_contains "$file" "New-Item -ItemType Directory -Force -Path \"C:\\ProgramData\\Brindlecap\\logs\\\" | Out-Null"
expect_contains "$file" "\$balloon.BalloonTipTitle = \"$TEST_TITLE\""
expect_contains "$file" "\$balloon.BalloonTipText = \"$TEST_TEXT\""
expect_contains "$file" "Start-Process -FilePath \"\$([Environment]::SystemDirectory)\\msg.exe\" -ArgumentList \"\`\"\$user\`\" /TIME:30 \`\"$TEST_TITLE: $TEST_TEXT\`\"\" -NoNewWindow -Wait -ErrorAction Stop"

# A link planted at the data folder's path gets no script through it, and nothing is started;
# the option still ends as always.
rm -rf "$DRIVE_C/ProgramData/Brindlecap" "$POWERSHELL.log"
mkdir "$E2E_OUT/planted"
ln -s "$E2E_OUT/planted" "$DRIVE_C/ProgramData/Brindlecap"
run_agent --test-notify
expect_status 0
expect_contains "$OUT" "Done."
expect_contains "$ERR" "notify: WriteFile failed: agent folder C:\\ProgramData\\Brindlecap: is a link or junction"
expect_contains "$ERR" "windowsNotifyUser: notification failed: write script: agent folder C:\\ProgramData\\Brindlecap: is a link or junction"
[ -z "$(ls -A "$E2E_OUT/planted")" ] || fail "written through the link: $(ls -A "$E2E_OUT/planted")"
[ ! -e "$POWERSHELL.log" ] || fail "powershell.exe started without a script"
pass

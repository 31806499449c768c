#!/usr/bin/env bash
# tests/harness/watch-output ends the console hosts Wine leaves behind once a test's command has
# ended, so they do not hold the test's output open for ever, and leaves alone a console host
# whose program still runs (it is named when the time is up, as anything else holding the
# output is). The hosts are stand-ins that show Wine's command line; the prefix is a name.
source "$(dirname "$0")/checks.sh"
export WINEPREFIX="$scratch/prefix"
console_host='/usr/lib/wine/wine64 C:\windows\system32\conhost.exe --server 0x2c --headless'
started=()
finish_hosts() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  finish
}
trap finish_hosts EXIT

# Runs COMMAND as a watched test whose output is a pipe; its output in $output, and whether the
# pipe ended within LIMIT seconds in $ended.
watched() { # limit command...
  local limit=$1
  shift
  VORLENT_TEST_TIMEOUT=120 "$source_dir/tests/harness/watch-output" "$@" | timeout "$limit" cat >"$scratch/output"
  [ "${PIPESTATUS[1]}" = 0 ] && ended=yes || ended=no
  output=$(cat "$scratch/output")
}

# Stand-ins: a console host (Wine's command line, sleeping), and a program that starts one and
# keeps running; each writes its process id into the file it is given.
cat >"$scratch/console-host" <<SCRIPT
#!/usr/bin/env bash
echo \$\$ >"\$1"
exec -a "$console_host" sleep 600
SCRIPT
cat >"$scratch/program" <<SCRIPT
#!/usr/bin/env bash
echo \$\$ >"\$1"
"$scratch/console-host" "\$2" &
wait
SCRIPT
chmod +x "$scratch/console-host" "$scratch/program"
# Whether a process runs (one ended but not yet reaped by its new parent does not).
running() { # pid
  case "$(ps -o stat= -p "$1" 2>/dev/null)" in '' | Z*) return 1 ;; esac
}
pid_in() { # file
  for _ in $(seq 50); do [ -s "$1" ] && break; sleep 0.1; done
  cat "$1"
}

# A console host whose starter is gone: its parent is no program of the prefix.
watched 15 env -u WINEPREFIX bash -c "'$scratch/console-host' '$scratch/orphan' &"
started+=("$(pid_in "$scratch/orphan")")
expect_equal "$ended" yes "the output ends once only an orphaned console host holds it"
expect_match "$output" "only console hosts of Wine whose program is gone hold its output .*; they are ended" \
  "the watcher says what it ended"
expect_match "$output" "conhost.exe --server 0x2c --headless" "the watcher names the host"
running "${started[0]}" && fail "the orphaned console host still runs"

# A console host whose program (a process of the prefix) still runs is not the watcher's to end;
# the watcher names both when its time is up.
rm -f "$scratch/output"
watched 100 bash -c "'$scratch/program' '$scratch/program-pid' '$scratch/served' &" &
started+=("$(pid_in "$scratch/served")" "$(pid_in "$scratch/program-pid")")
# The watcher waits 20 seconds after the command's end before it names what holds the output.
for _ in $(seq 90); do
  grep -q "still held open" "$scratch/output" 2>/dev/null && break
  sleep 1
done
running "${started[1]}" || fail "a console host whose program runs was ended"
expect_match "$(cat "$scratch/output")" "ended [0-9]+ s ago, but its output is still held open" \
  "the watcher names what holds the output when its time is up"
kill -KILL "${started[@]:1}" 2>/dev/null
wait
report

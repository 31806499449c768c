#!/usr/bin/env bash
# scripts/wait-for-package-lock over lock files of its own: silent while they are free, one line
# naming the holder while one is held, going on once it is released, and past its bound one
# sentence naming the holder and what to do; several waits sharing one bound and one line.
source "$(dirname "$0")/checks.sh"
wait_script="$source_dir/scripts/wait-for-package-lock"
export VORLENT_PACKAGE_LOCKS="$scratch/lock-frontend:$scratch/never-made:$scratch/lists-lock"
touch "$scratch/lock-frontend" "$scratch/lists-lock"

# Starts a wait in the background (its id in $waiter, its output in $scratch/out) and returns
# once it has printed something, or after 60 seconds. The file is emptied first, by this shell:
# the background wait empties it only once it runs, and until then a line an earlier case left
# there would pass for this wait's.
start_waiting() {
  : >"$scratch/out"
  VORLENT_PACKAGE_LOCK_WAIT=600 "$wait_script" "$@" >"$scratch/out" 2>&1 &
  waiter=$!
  for _ in $(seq 600); do [ -s "$scratch/out" ] && break; sleep 0.1; done
}
# Ends when PID has ended (status in $ended) or, past 60 seconds, kills it and says so.
wait_for_end() {
  local pid=$1
  for _ in $(seq 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      ended=$?
      return 0
    fi
    sleep 0.1
  done
  kill "$pid"
  wait "$pid"
  ended=timeout
}

# Free: a missing lock file and a lock on another file do not count.
hold_lock "$scratch/unrelated"
output=$("$wait_script" 2>&1)
expect_equal "$?:$output" "0:" "free locks: it goes on at once and prints nothing"
release_lock "$holder"

# Held, then released.
hold_lock "$scratch/lists-lock"
start_waiting
expect_equal "$(cat "$scratch/out")" "Waiting for the package manager's lock, held by flock (pid $holder); at most 10 minutes…" \
  "held: one line names the holder and the bound"
kill -0 "$waiter" 2>/dev/null
expect_equal "$?" 0 "held: it waits"
release_lock "$holder"
wait_for_end "$waiter"
expect_equal "$ended" 0 "released: it goes on"
expect_equal "$(wc -l <"$scratch/out")" 1 "released: the waiting line was its only output"

# Held past the bound, with another process waiting for the same lock (/proc/locks lists it
# too, as a waiter: it is not the holder).
hold_lock "$scratch/lock-frontend"
flock "$scratch/lock-frontend" true </dev/null >/dev/null 2>&1 &
queued=$!
VORLENT_PACKAGE_LOCK_WAIT=2 "$wait_script" >"$scratch/out" 2>"$scratch/err"
expect_equal "$?" 1 "past the bound: it fails"
expect_equal "$(cat "$scratch/out")" "Waiting for the package manager's lock, held by flock (pid $holder); at most 2 seconds…" \
  "past the bound: the waiting line came first"
expect_equal "$(cat "$scratch/err")" \
  "The package manager's lock is still held by flock (pid $holder) after 2 seconds: wait for it to finish, or stop it, then run this command again." \
  "past the bound: one sentence names the holder and what to do"
release_lock "$holder"
wait "$queued"

# Waits that share one bound: the first prints the line and keeps what it waited; a later one
# is silent and waits only what is left of the bound (none, here: past it, it fails at once
# instead of waiting ten minutes more; `timeout` ends it if it waits).
shared="$scratch/waited"
hold_lock "$scratch/lists-lock"
start_waiting --shared-wait "$shared"
release_lock "$holder"
wait_for_end "$waiter"
expect_equal "$ended:$(cat "$scratch/out")" "0:Waiting for the package manager's lock, held by flock (pid $holder); at most 10 minutes…" \
  "a first shared wait: its line, and it goes on once the lock is free"
expect_match "$(cat "$shared" 2>/dev/null)" '^[0-9]+$' "a first shared wait: it keeps the seconds it waited"
echo 600 >"$shared"
hold_lock "$scratch/lock-frontend"
VORLENT_PACKAGE_LOCK_WAIT=600 timeout 60 "$wait_script" --shared-wait "$shared" >"$scratch/out" 2>"$scratch/err"
expect_equal "$?:$(cat "$scratch/out")" "1:" "a later shared wait past the shared bound: it fails without a second line"
expect_equal "$(cat "$scratch/err")" \
  "The package manager's lock is still held by flock (pid $holder) after 10 minutes: wait for it to finish, or stop it, then run this command again." \
  "a later shared wait past the shared bound: the sentence gives the whole bound"
release_lock "$holder"

report

#!/usr/bin/env bash
# scripts/wait-for-package-lock over lock files of its own: silent while they are free, one line
# naming the holder while one is held, going on once it is released, and past its bound one
# sentence naming the holder and what to do.
source "$(dirname "$0")/checks.sh"
wait_script="$source_dir/scripts/wait-for-package-lock"
export VORLENT_PACKAGE_LOCKS="$scratch/lock-frontend:$scratch/never-made:$scratch/lists-lock"
touch "$scratch/lock-frontend" "$scratch/lists-lock"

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
VORLENT_PACKAGE_LOCK_WAIT=600 "$wait_script" >"$scratch/out" 2>&1 &
waiter=$!
for _ in $(seq 100); do [ -s "$scratch/out" ] && break; sleep 0.1; done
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

report

#!/usr/bin/env bash
# scripts/build-progress over a build's output written to it line by line: a line when another
# tenth of ninja's steps is done, one when the time since its last line has passed (however far
# the build has got), nothing for other lines, and with --open-line the step's line left open
# for its outcome.
source "$(dirname "$0")/checks.sh"
progress="$source_dir/scripts/build-progress"

# Starts build-progress with ARGUMENTS on a build's output that the test writes to fd 7; its
# output goes to $scratch/out.
start_progress() {
  rm -f "$scratch/build" "$scratch/out"
  mkfifo "$scratch/build"
  "$progress" "$@" <"$scratch/build" >"$scratch/out" 2>&1 &
  reader=$!
  exec 7>"$scratch/build"
}
# Ends the build's output and waits for build-progress to end; its output in $out.
end_build() {
  exec 7>&-
  wait "$reader"
  ended=$?
  out=$(cat "$scratch/out")
}
# Waits until the output has a line matching PATTERN.
output_until() {
  for _ in $(seq 600); do grep -Eq -- "$1" "$scratch/out" && break; sleep 0.1; done
}

# Each tenth of the steps: [1/20] is not yet a tenth, [2/20] is, [3/20] is not one more.
VORLENT_PROGRESS_EVERY=600 start_progress "Building the programs"
printf '%s\n' "-- Configuring done" "[1/20] Building CXX object a.obj" "[2/20] Building CXX object b.obj" \
  "In file included from x.h:1:" "[3/20] Building CXX object c.obj" "[4/20] Linking CXX executable d.exe" >&7
output_until '\[4/20\]'
end_build
expect_equal "$ended" 0 "tenths: it ends with its input"
expect_match "$out" "^Building the programs… \\[2/20\\] after [0-9]+ seconds?$" "tenths: a line once a tenth is done"
expect_equal "$(grep -c . <<<"$out")" 2 "tenths: one line per tenth, nothing for the other lines"
expect_match "$out" "^Building the programs… \\[4/20\\] after" "tenths: the next tenth"

# Past its time with no tenth done (one long step): a line that says how far the build has got.
VORLENT_PROGRESS_EVERY=1 start_progress "scripts/test: building"
echo "[3/100] Building CXX object a.obj" >&7
output_until '\[3/100\]'
end_build
expect_match "$out" "^scripts/test: building… \\[3/100\\] after [0-9]+ seconds?$" "a long step: the line comes with the time"

# A build's first half minute, before any step ends: the line says how long it has run.
VORLENT_PROGRESS_EVERY=1 start_progress "Preparing the Wine prefix"
echo "wine: created the configuration directory" >&7
output_until 'after'
end_build
expect_match "$out" "^Preparing the Wine prefix… after [0-9]+ seconds?$" "no steps yet: the line says how long"

# With the step's line open: a quick step says nothing (its outcome follows the title); a longer
# one starts its lines on a line of their own and opens the title again for the outcome.
start_progress --open-line "Building the page"
echo "[1/1] done" >&7
end_build
took=$(sed -n 's/.* after //p' "$scratch/out")
expect_equal "$(printf 'Building the page…'; cat "$scratch/out"; echo ' done')" "Building the page…
Building the page… [1/1] after $took
Building the page… done" "an open line, a line said: the lines go below it and the outcome follows the title again"
VORLENT_PROGRESS_EVERY=600 start_progress --open-line "Building the page"
echo "vite v5 building for production..." >&7
end_build
expect_equal "$(printf 'Building the page…'; cat "$scratch/out"; echo ' done')" "Building the page… done" \
  "an open line, nothing said: the outcome follows the title"

report

#!/usr/bin/env bash
# A program that crashes under the tests' Wine prefix ends within seconds, with the crash in its
# output (the lines a suite fails on, whatever the exit status winedbg leaves), instead of
# waiting in Wine's crash dialog until the test's time limit.
#   crash-report.test.sh <wine-run> <crashing program> <crash pattern>
source "$(dirname "$0")/checks.sh"
wine_run=$1 program=$2 pattern=$3
[ -n "${DISPLAY:-}" ] || echo "crash-report: no X display: Wine's crash dialog cannot show, so this check proves less"
limit=90
timeout "$limit" "$wine_run" "$program" >"$scratch/output" 2>&1
status=$?
output=$(cat "$scratch/output")
checks=$((checks + 1))
[ "$status" != 124 ] || fail "the crashed program still ran after $limit s" "$output"
expect_match "$output" "$pattern" "the crash is in the output"
# Wine 8 prints the backtrace; Wine 10 cannot give one for a call through a null pointer and says
# so: either way winedbg's own report, not a dialog, ended the program.
expect_match "$output" "Backtrace:|No backtrace available" "winedbg's report is in the output"
report

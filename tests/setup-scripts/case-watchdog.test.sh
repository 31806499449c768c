#!/usr/bin/env bash
# A test program names the case that still runs when the program has run for
# VORLENT_TEST_REPORT_AT seconds (tests/support/case_watchdog.h), and only that case, or its end
# when that is what still runs; a program whose cases end before then names none.
#   case-watchdog.test.sh <wine-run> <waiting_case_tests program>
source "$(dirname "$0")/checks.sh"
wine_run=$1 program=$2

VORLENT_TEST_REPORT_AT=3 timeout 200 "$wine_run" "$program" --gtest_brief=1 --gtest_color=no >"$scratch/output" 2>&1
status=$?
output=$(cat "$scratch/output")
expect_equal "$status" 0 "the program passes once its waiting case is named"
expect_match "$output" "^still running: CaseWatchdog\.WaitsUntilItIsNamed after [0-9]+ s" "the waiting case is named"
expect_no_match "$output" "still running: CaseWatchdog\.(EndsAtOnce|SpeaksAfter)" "no case that had ended is named"

VORLENT_TEST_REPORT_AT=3 VORLENT_WAIT_AT_EXIT=1 timeout 200 "$wine_run" "$program" \
  --gtest_filter=-CaseWatchdog.WaitsUntilItIsNamed --gtest_brief=1 --gtest_color=no >"$scratch/output" 2>&1
status=$?
output=$(cat "$scratch/output")
expect_equal "$status" 0 "the program whose end waits passes once its end is named"
expect_match "$output" "^still running: the program's end, [0-9]+ s after its last case" "the program's end is named"
expect_no_match "$output" "still running: CaseWatchdog" "no case is named once the cases have ended"

timeout 200 "$wine_run" "$program" --gtest_filter=-CaseWatchdog.WaitsUntilItIsNamed --gtest_brief=1 \
  --gtest_color=no >"$scratch/output" 2>&1
status=$?
output=$(cat "$scratch/output")
expect_equal "$status" 0 "the program whose cases end at once passes"
expect_no_match "$output" "still running" "a program that ends before its report time names no case"
report

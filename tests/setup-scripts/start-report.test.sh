#!/usr/bin/env bash
# A unit suite whose program fails to start, or ends before its first line, says in its output
# which step failed, with the status and Wine's own message: the prefix's preparation (here a
# prefix that cannot be made), Wine's start (a program that needs a library Wine's loader cannot
# find) and the program's end (killed from outside, as it runs).
#   start-report.test.sh <wine-run> <needs_absent_library program> <waiting_case_tests program>
source "$(dirname "$0")/checks.sh"
wine_run=$1 needs_library=$2 waiting=$3

# Runs wine-run as the unit suites do; its output in $output, its status in $status.
run_reported() { # wine-run program [argument...]
  local runner=$1
  shift
  timeout 200 "$runner" --report-end "$@" >"$scratch/output" 2>&1
  status=$?
  output=$(cat "$scratch/output")
}

# The preparation: this copy of wine-run has its prefix below a file.
touch "$scratch/a-file"
sed "s|^export WINEPREFIX=.*|export WINEPREFIX=\"$scratch/a-file/prefix\"|" "$wine_run" >"$scratch/wine-run"
chmod +x "$scratch/wine-run"
run_reported "$scratch/wine-run" "$waiting"
expect_equal "$status" 1 "a preparation that fails ends with its status"
expect_match "$output" '^prepare-prefix: "mkdir -p "\$WINEPREFIX"" failed with status 1 \(line [0-9]+ of ' \
  "the preparation names the step that failed"
expect_match "$output" "^wine-run: preparing the Wine prefix $scratch/a-file/prefix failed with exit status 1, so .*waiting_case_tests\.exe was not started" \
  "wine-run says the program was not started"

# Wine's start: the library is not beside the program. On a busy machine Wine has, once in many
# hundred starts, ended such a start with status 1 and no word of its own or of its loader, so
# that the only lines are wine-run's. Such a start is made again, up to four times and a little
# later each time, as the product's own failed starts are, and each try made again is named; a
# status 1 is never taken for the loader's refusal.
tries=4
for try in $(seq "$tries"); do
  run_reported "$wine_run" "$needs_library"
  [ "$try" -lt "$tries" ] && [ "$status" = 1 ] && ! grep -qv '^wine-run: ' <<<"$output" || break
  printf 'start-report: wine-run --report-end %s: try %s of %s failed: it ended with exit status 1 before Wine or the program said a word; trying again. It printed:\n%s\n' \
    "${needs_library##*/}" "$try" "$tries" "$(sed 's/^/    /' <<<"$output")"
  sleep "0.$((2 * try))"
done
expect_equal "$status" 53 "a start the loader refuses ends with the low byte of its status (0xC0000135)"
expect_match "$output" "err:module:.*absent_library\.dll" "Wine's loader names the library it cannot find"
expect_no_match "$output" "needs_absent_library: started" "the program did not start"
expect_match "$output" "^wine-run: under Wine, .*needs_absent_library\.exe ended with exit status 53; Wine's own message" \
  "wine-run names the step and the status"
expect_match "$output" "^wine-run: the prefix's Wine server now \(pid, parent, age, command\): " "wine-run says whether the prefix's server runs"

# The program's end: killed as it runs, once its first line is out (GoogleTest's brief output, as
# the suites' own, writes nothing else before a case ends). Its Linux process, a child of
# wine-run, is Wine's loader.
"$wine_run" --report-end "$waiting" --gtest_filter=CaseWatchdog.WaitsUntilItIsNamed --gtest_brief=1 --gtest_color=no >"$scratch/output" 2>&1 &
runner=$!
program=""
for _ in $(seq 1200); do
  if grep -qF "Running main() from gmock_main" "$scratch/output"; then
    for child in $(pgrep -P "$runner"); do
      case "$(readlink "/proc/$child/exe" 2>/dev/null)" in *wine*) program=$child ;; esac
    done
  fi
  [ -n "$program" ] && break
  sleep 0.1
done
checks=$((checks + 1))
[ -n "$program" ] || fail "the waiting program wrote no first line under wine-run within two minutes" "$(cat "$scratch/output")"
if [ -n "$program" ]; then kill -KILL "$program"; else pkill -KILL -P "$runner"; kill -KILL "$runner"; fi
wait "$runner"
status=$?
output=$(cat "$scratch/output")
expect_equal "$status" 137 "a killed program's status is the killed process's"
expect_match "$output" "^wine-run: under Wine, .*waiting_case_tests\.exe ended with exit status 137 \(as of a process killed by SIGKILL\)" \
  "wine-run names the signal"

# A start that Wine ended before the program ran (status 1, no word of Wine's): a program of the
# tests' support makes the file wine-run names before its main, so that wine-run makes again only
# a start that left no file. A stand-in wine on the PATH plays each way a start can end.
real_wine=$(command -v wine)
mkdir -p "$scratch/bin"
cat >"$scratch/bin/wine" <<STANDIN
#!/usr/bin/env bash
# Counts the program's starts (the prefix's preparation starts Wine too); \$how says which of
# them end with status 1 at once, never running the program, and whether a start that ran the
# program ends with status 1 all the same.
[ "\$1" = "$waiting" ] || exec "$real_wine" "\$@"
count=\$(( \$(cat "$scratch/starts" 2>/dev/null || echo 0) + 1 ))
echo "\$count" >"$scratch/starts"
case "\$how:\$count" in
  first-never-runs:1 | never-runs:*) exit 1 ;;
  runs-then-fails:*) "$real_wine" "\$@"; exit 1 ;;
esac
exec "$real_wine" "\$@"
STANDIN
chmod +x "$scratch/bin/wine"
no_case=(--gtest_filter=NoSuchCase --gtest_brief=1 --gtest_color=no)
start_as() { # how
  rm -f "$scratch/starts"
  export how=$1
  PATH="$scratch/bin:$PATH" run_reported "$wine_run" "$waiting" "${no_case[@]}"
  starts=$(cat "$scratch/starts")
}
start_as first-never-runs
expect_equal "$status" 0 "a start that never ran is made again, and the next one's end is the program's"
expect_equal "$starts" 2 "the start was made twice"
expect_match "$output" "^wine-run: under Wine, .*waiting_case_tests\.exe ended with exit status 1 before it ran \(try 1 of 4\); starting it again" \
  "wine-run names the start it makes again"
expect_match "$output" "Running main\(\) from gmock_main" "the program ran at the second start"
start_as runs-then-fails
expect_equal "$status" 1 "a program that ran and ended with status 1 ends the run with it"
expect_equal "$starts" 1 "a start whose program ran is not made again"
expect_no_match "$output" "starting it again" "no start was made again"
start_as never-runs
expect_equal "$status" 1 "a start that never runs fails after the last try"
expect_equal "$starts" 4 "as many tries as the product makes"
expect_match "$output" "^wine-run: under Wine, .*waiting_case_tests\.exe ended with exit status 1 before it ran, at each of 4 tries" \
  "wine-run says that the program never ran"
report

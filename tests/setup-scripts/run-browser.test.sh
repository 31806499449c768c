#!/usr/bin/env bash
# scripts/run-browser as vorlent.exe starts it in the run's prefix, with a stand-in chromium
# that records its arguments: it records the page's address, and hands Chromium the profile
# folder (a Windows path, whichever the program chose) as that folder of the prefix. Wine's
# winepath translates it, in the tests' prefix (tests/harness/with-wine).
source "$(dirname "$0")/checks.sh"
: "${WINEPREFIX:?run under tests/harness/with-wine}"
drive_c="$(realpath -m "$WINEPREFIX/drive_c")"

mkdir -p "$scratch/bin" "$scratch/state"
cat >"$scratch/bin/chromium" <<STANDIN
#!/bin/sh
printf '%s\n' "\$@" >"$scratch/chromium-arguments"
STANDIN
chmod +x "$scratch/bin/chromium"
export PATH="$scratch/bin:$PATH" VORLENT_RUN_STATE="$scratch/state"
unset VORLENT_RUN_PRINT_ONLY

address='http://127.0.0.1:47213/#code=0123abcd'
# Runs run-browser with the window's arguments and PROFILE as its profile folder; Chromium's
# arguments in $arguments.
browse() {
  rm -f "$scratch/chromium-arguments" "$scratch/state/page-url.txt"
  "$source_dir/scripts/run-browser" "--app=$address" "--user-data-dir=$1" --window-size=900,700 \
    --no-first-run --do-not-de-elevate
  arguments="$(cat "$scratch/chromium-arguments" 2>/dev/null)"
}
sandbox=""
[ "$(id -u)" = 0 ] && sandbox=$'--no-sandbox\n'
expected() {
  printf '%s--app=%s\n--user-data-dir=%s\n--window-size=900,700\n--no-first-run\n--do-not-de-elevate' \
    "$sandbox" "$address" "$1"
}

while IFS='|' read -r windows host what; do
  browse "$windows"
  expect_equal "$arguments" "$(expected "$host")" "$what"
  expect_equal "$(cat "$scratch/state/page-url.txt")" "$address" "$what: the address is recorded"
done <<TABLE
C:\\ProgramData\\Vorlent\\browser\\S-1-5-21-1004336348-1177238915-682003330-1001|$drive_c/ProgramData/Vorlent/browser/S-1-5-21-1004336348-1177238915-682003330-1001|a machine folder that does not exist yet
C:\\users\\some one\\AppData\\Local\\vorlent\\browser|$drive_c/users/some one/AppData/Local/vorlent/browser|a user's folder with a blank in its path
c:\\Vorlent\\browser|$drive_c/Vorlent/browser|a lower-case drive letter
TABLE

# Without a display (scripts/run prints the address instead): no browser.
VORLENT_RUN_PRINT_ONLY=1 browse 'C:\ProgramData\Vorlent\browser'
expect_equal "$arguments" "" "without a display: no browser starts"
expect_equal "$(cat "$scratch/state/page-url.txt")" "$address" "without a display: the address is recorded"

report

# Sourced by the setup scripts' tests: a scratch folder removed at exit, checks that count what
# failed, and locks held the way apt holds the package manager's (by a process of its own).
set -uo pipefail
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vorlent-setup-test.XXXXXX")"
failures=0
checks=0
holders=()

finish() {
  local holder
  for holder in "${holders[@]}"; do release_lock "$holder"; done
  rm -rf "$scratch"
}
trap finish EXIT

fail() {
  failures=$((failures + 1))
  printf 'FAILED: %s\n' "$1"
  [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    /'
  return 0
}
expect_equal() { # actual expected what
  checks=$((checks + 1))
  [ "$1" = "$2" ] || fail "$3" "expected: $2"$'\n'"actual:   $1"
}
expect_match() { # text extended-regex what
  checks=$((checks + 1))
  grep -Eq -- "$2" <<<"$1" || fail "$3" "no line matches /$2/ in:"$'\n'"$1"
}
expect_no_match() { # text extended-regex what
  checks=$((checks + 1))
  ! grep -Eq -- "$2" <<<"$1" || fail "$3" "a line matches /$2/ in:"$'\n'"$1"
}
report() {
  echo "$((checks - failures)) passed, $failures failed"
  [ "$failures" = 0 ]
}

# Holds an exclusive lock on FILE in a process of its own (flock, which waits for its child),
# whose id it leaves in $holder, once /proc/locks lists the lock.
hold_lock() {
  local file=$1
  touch "$file"
  flock --close "$file" sleep 600 </dev/null >/dev/null 2>&1 &
  holder=$!
  holders+=("$holder")
  for _ in $(seq 100); do
    awk -v pid="$holder" '$2 != "->" && $5 == pid { found = 1 } END { exit !found }' /proc/locks && return 0
    sleep 0.1
  done
  echo "hold_lock: flock did not take $file within 10 seconds" >&2
  return 1
}
# Ends the holder (its sleep first: flock then exits and its lock goes with it).
release_lock() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$(pgrep -P "$pid")" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

#!/usr/bin/env bash
# Engine scan of a generated tree under Wine, then `du -sb` over the same folder on the host.
set -euo pipefail
cd "$(dirname "$0")/.."
files="${1:-200000}"
source scripts/wine-env
out="$(tests/harness/with-wine wine build/bench/engine_scan_bench.exe "$files" --keep | tr -d '\r')"
echo "$out"
tree="$(sed -n 's/^host_tree=//p' <<<"$out")"
engine="$(sed -n 's/^engine_seconds=//p' <<<"$out")"
start=$(date +%s.%N)
du -sb "$tree"
end=$(date +%s.%N)
du_seconds=$(echo "$end - $start" | bc -l)
printf 'du -sb: %.3f s; engine / du time ratio: %.2f\n' "$du_seconds" "$(echo "$engine / $du_seconds" | bc -l)"
rm -rf "$(dirname "$(dirname "$tree")")"

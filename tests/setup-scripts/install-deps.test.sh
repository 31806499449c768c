#!/usr/bin/env bash
# scripts/install-deps in a repository of its own, with stand-ins for dpkg-query, apt-get and
# npm (which record their calls): it waits for the package manager's lock only when a package
# is missing, goes on once the lock is free, fails past the bound without running apt, and with
# --log keeps apt's and npm's output in the log (printed in full when one fails).
source "$(dirname "$0")/checks.sh"

repo="$scratch/repo"
mkdir -p "$repo/scripts" "$repo/ui" "$scratch/bin"
cp "$source_dir/scripts/install-deps" "$source_dir/scripts/wait-for-package-lock" "$repo/scripts/"
echo '{}' >"$repo/ui/package.json"
echo '{}' >"$repo/ui/package-lock.json"
export VORLENT_PACKAGE_LOCKS="$scratch/lock-frontend:$scratch/lists-lock"
touch "$scratch/lock-frontend" "$scratch/lists-lock"
calls="$scratch/calls"

# dpkg-query reports every package installed except those in $scratch/missing.
cat >"$scratch/bin/dpkg-query" <<STANDIN
#!/bin/sh
for name; do :; done
grep -qx "\$name" "$scratch/missing" 2>/dev/null && exit 1
printf 'install ok installed'
STANDIN
cat >"$scratch/bin/apt-get" <<STANDIN
#!/bin/sh
echo "apt-get \$*" >>"$calls"
echo "Reading package lists..."
if [ -n "\${APT_FAILS:-}" ]; then echo "E: Unable to locate package \$APT_FAILS" >&2; exit 100; fi
STANDIN
cat >"$scratch/bin/npm" <<STANDIN
#!/bin/sh
echo "npm \$* in \$(basename "\$PWD")" >>"$calls"
mkdir -p node_modules && touch node_modules/.package-lock.json
echo "added 42 packages in 3s"
STANDIN
chmod +x "$scratch/bin/"*
export PATH="$scratch/bin:$PATH"

# Runs install-deps; its output in $out, its status in $status.
install_deps() {
  rm -f "$calls"
  out=$("$repo/scripts/install-deps" "$@" 2>&1)
  status=$?
}

# Nothing missing: the lock does not matter and nothing runs.
: >"$scratch/missing"
mkdir -p "$repo/ui/node_modules" && touch "$repo/ui/node_modules/.package-lock.json"
hold_lock "$scratch/lock-frontend"
VORLENT_PACKAGE_LOCK_WAIT=1 install_deps --run
expect_equal "$status:$out:$(cat "$calls" 2>/dev/null)" "0::" "nothing missing: quiet, no apt, no wait"

# A package missing while the lock is held: the waiting line, then apt once the lock is free,
# with apt's own wait for the lock.
echo xvfb >"$scratch/missing"
VORLENT_PACKAGE_LOCK_WAIT=600 "$repo/scripts/install-deps" --run >"$scratch/out" 2>&1 &
run=$!
for _ in $(seq 100); do grep -q Waiting "$scratch/out" && break; sleep 0.1; done
expect_equal "$(cat "$scratch/out"):$(cat "$calls" 2>/dev/null)" \
  "Waiting for the package manager's lock, held by flock (pid $holder); at most 10 minutes…:" \
  "missing, lock held: it says whom it waits for and runs no apt"
release_lock "$holder"
wait "$run"
expect_equal "$?" 0 "missing, lock released: it succeeds"
expect_equal "$(cat "$calls")" "apt-get -o DPkg::Lock::Timeout=60 update -qq
apt-get -o DPkg::Lock::Timeout=60 install -y -qq --no-install-recommends xvfb" \
  "missing, lock released: apt updates and installs, waiting itself for a lock taken meanwhile"

# Held past the bound: one sentence, and apt never runs.
hold_lock "$scratch/lists-lock"
VORLENT_PACKAGE_LOCK_WAIT=1 install_deps --run
expect_equal "$status" 1 "held past the bound: it fails"
expect_match "$out" "^The package manager's lock is still held by flock \\(pid $holder\\) after 1 second: wait for it to finish, or stop it, then run this command again\\.$" \
  "held past the bound: the sentence names the holder and what to do"
expect_equal "$(cat "$calls" 2>/dev/null)" "" "held past the bound: apt never ran"
release_lock "$holder"

# With a log: one line per install on the output, npm's and apt's words in the log.
rm -rf "$repo/ui/node_modules"
install_deps --run --log "$scratch/setup.log"
expect_equal "$status" 0 "with a log: it succeeds"
expect_equal "$out" "Updating the package lists… done
Installing: xvfb… done
Installing the npm packages of ui… done" "with a log: one line per install"
expect_match "$(cat "$calls")" "^npm ci .* in ui$" "with a log: npm installs the page's packages"
expect_match "$(cat "$scratch/setup.log")" "^added 42 packages in 3s$" "with a log: npm's own line is in the log"
expect_match "$(cat "$scratch/setup.log")" "^Reading package lists\\.\\.\\.$" "with a log: apt's output is in the log"

# A failing install prints the whole log.
rm -f "$scratch/setup.log"
APT_FAILS=xvfb install_deps --run --log "$scratch/setup.log"
expect_equal "$status" 100 "apt fails: install-deps fails with its status"
expect_match "$out" "^Updating the package lists… failed \\(exit status 100\\)\\. The whole log \\($scratch/setup.log\\):$" \
  "apt fails: the line says so"
expect_match "$out" "^E: Unable to locate package xvfb$" "apt fails: the log follows"

report

#!/usr/bin/env bash
# The tests' build (the build tree given, as scripts/test configured it) treats a warning in the
# project's own code as an error and leaves GoogleTest's own warnings alone: the probe's one
# warning fails its compile, and every compile of the project's C++ sources, none of
# GoogleTest's, turns warnings into errors.
source "$(dirname "$0")/checks.sh"
commands="$1/compile_commands.json"

# The compiles of the build tree (compile_commands.json) that KIND selects, one a line: the
# probe's command (run in its folder), or the files of the project's own C++ sources compiled
# without -Werror, of GoogleTest's compiled with it, or of GoogleTest's at all.
compiles() { # kind
  python3 - "$commands" "$1" <<'PY'
import json, re, shlex, sys
entries = json.load(open(sys.argv[1]))
kind = sys.argv[2]
for e in entries:
    googletest = e["file"].startswith("/usr/src/googletest/")
    werror = "-Werror" in shlex.split(e["command"])
    cxx = re.search(r"\.(c|cc|cpp|cxx)$", e["file"]) is not None  # resource scripts have no warnings to turn
    if kind == "probe" and e["file"].endswith("/tests/setup-scripts/warning-probe.cpp"):
        print("cd " + shlex.quote(e["directory"]) + " && " + e["command"])
    elif (kind == "ours-without" and cxx and not googletest and not werror) or \
         (kind == "googletest-with" and googletest and werror) or (kind == "googletest" and googletest):
        print(e["file"])
PY
}

output=$(bash -c "$(compiles probe)" 2>&1)
expect_equal "$?" 1 "a warning in the project's own code fails its compile"
expect_match "$output" "error: unused variable .*-Werror=unused-variable" "the warning is what failed it"

expect_equal "$(compiles ours-without | head -5)" "" \
  "every compile of the project's own sources treats warnings as errors (the first five that do not)"
expect_match "$(compiles googletest)" "gtest" "GoogleTest is compiled in this tree"
expect_equal "$(compiles googletest-with)" "" "GoogleTest's own sources keep their warnings as warnings"

report

# Node.js and npm of the test entries that run natively. Where the machine's Node is older than
# the page's tools need, scripts/install-deps brings the project's own with its npm into
# tools/node: those come first. The search runs at every configure, so a build tree configured
# before they came finds them too.
set(VORLENT_OWN_NODE_BIN ${PROJECT_SOURCE_DIR}/tools/node/node_modules/.bin)
unset(VORLENT_NODE CACHE)
unset(VORLENT_NPM CACHE)
find_program(VORLENT_NODE node HINTS ${VORLENT_OWN_NODE_BIN} NO_CACHE REQUIRED)
find_program(VORLENT_NPM npm HINTS ${VORLENT_OWN_NODE_BIN} NO_CACHE)
# What npm starts (its scripts' tools, `#!/usr/bin/env node`) finds node on PATH: this one.
cmake_path(GET VORLENT_NODE PARENT_PATH VORLENT_NODE_BIN)

# Precompiled headers: Windows' headers, nlohmann-json and the standard library's most used
# headers are parsed once per kind of target instead of once per source. The core library makes
# one for the program code; the test suites share one that adds GoogleTest. Sources still
# include what they use, so a build without them (-DVORLENT_PCH=OFF) works the same. On a
# machine with few cores they save about a fifth of each compile; with many compiles at once
# the loading of the large header images can cost more than it saves, so they can be turned off.
option(VORLENT_PCH "Use precompiled headers" ON)
set(VORLENT_COMMON_PCH_HEADERS
  <windows.h> <nlohmann/json.hpp>
  <algorithm> <array> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <vector>)

# vorlent_precompile_headers(<target> <header>...): the target's own precompiled header.
function(vorlent_precompile_headers target)
  if(VORLENT_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# vorlent_reuse_precompiled_headers(<target> <from>): the header of <from>, whose compile
# options <target> shares.
function(vorlent_reuse_precompiled_headers target from)
  if(VORLENT_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

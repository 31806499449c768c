#pragma once
// Version texts as installers, uninstall entries, winget and the catalog write them
// ("v2.1", "< 6.0.5", "2024-01-05", "1.2 beta") and the one rule by which they are compared.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

// Trims, drops a leading run of "<", then of ">", then of "=", trims again, then drops a
// leading run of "v" and then of "V".
std::string normalize_version(std::string_view text);
// The numbers of a version: digit runs joined by ".", "-" or "_"; {0} when there are none.
std::vector<std::uint64_t> version_parts(std::string_view text);
// True when `candidate` is newer than `current`. An empty or "0" candidate never is; an
// empty or "-" current version is older than any other candidate.
bool is_version_newer(std::string_view candidate, std::string_view current);

}  // namespace vorlent::software

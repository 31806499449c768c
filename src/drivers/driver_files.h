#pragma once
// File steps shared by the driver report and the backup metadata: whole-file reads, writes
// that replace a file in one step (a reader never meets half a file), local time texts.

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::drivers {

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// Writes `<path>.tmp` and moves it over `path`; false on any failure (the old file stays).
bool replace_file_contents(const std::filesystem::path& path, std::string_view bytes);
// A JSON text parsed by the standard grammar with repeated keys refused (none then); a
// byte-order mark at the start is refused too.
std::optional<nlohmann::ordered_json> parse_json_without_duplicates(std::string_view text);
// `when` in local time by strftime's `format`.
std::string format_local_time(std::time_t when, const char* format);

}  // namespace vorlent::drivers

#pragma once
// Replacing a small file's contents safely: the new bytes go to a temporary file beside it,
// which then replaces the old file in one step, so a crash or a full disk mid-write never
// leaves a truncated file behind.

#include <filesystem>
#include <string_view>

namespace vorlent::platform {

// Creates the parent folders as needed; false when anything failed (the old file then stays).
bool replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vorlent::platform

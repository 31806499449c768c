#pragma once
// Small text tests shared by the driver rules (matching names and hardware ids).

#include <string_view>

namespace vorlent::drivers {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "\\HDAUDIO\FUNC_01" and "HDAUDIO\FUNC_01" name the same id.
inline std::string_view without_leading_backslashes(std::string_view text) {
    while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    return text;
}

}  // namespace vorlent::drivers

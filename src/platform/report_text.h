#pragma once
// Small text rules for reading the reports of Windows console tools: Unicode-aware trimming
// and lower-casing (key words are English and Chinese) and splitting into lines.

#include <string>
#include <string_view>
#include <vector>

namespace vorlent::platform {

// The characters with the Unicode White_Space property (UTF-16 code units).
bool is_unicode_space(wchar_t c);
// Leading and trailing Unicode white space removed.
std::string trim_unicode_space(std::string_view text);
// Full Unicode lower-casing (not only ASCII).
std::string unicode_lower(std::string_view text);
// The pieces between runs of Unicode white space; empty pieces dropped.
std::vector<std::string> split_words(std::string_view text);
// Split at line feeds; a carriage return right before a line feed is dropped, a lone one kept.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace vorlent::platform

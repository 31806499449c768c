#pragma once
// Text rules of the startup tools: Unicode white space and full lower-casing.

#include <string>
#include <string_view>

namespace vorlent::startup {

// Unicode White_Space.
bool is_white_space(wchar_t c);
std::wstring trim_white_space(std::wstring_view text);
std::string trim_white_space(std::string_view text);
// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace vorlent::startup

#pragma once
// UTF-8 <-> UTF-16 conversion and small text helpers. Inside the program every text is UTF-8
// (std::string); UTF-16 appears only at the Win32 boundary.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

// Invalid sequences become U+FFFD in both directions.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Path <-> UTF-8 without going through the narrow code page.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// Two lower-case hexadecimal digits per byte.
std::string lower_hex(const unsigned char* bytes, std::size_t size);

// ASCII-only lower-casing: process names and ids are compared this way.
std::string ascii_lower(std::string_view text);
std::wstring ascii_lower(std::wstring_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string ascii_upper(std::string_view text);

// A GUID written out as 8-4-4-4-12 hexadecimal digits (either case), without braces.
bool is_guid_text(std::string_view text);

// The number that the whole text writes in decimal digits (no sign, no blank); none for any
// other text, the empty one included, and for one too large for an unsigned.
std::optional<unsigned> whole_number(std::string_view text);

}  // namespace vorlent::platform

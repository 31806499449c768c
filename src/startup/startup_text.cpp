#include "startup/startup_text.h"

#include "platform/text.h"

#include <windows.h>

namespace vorlent::startup {

bool is_white_space(wchar_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::wstring trim_white_space(std::wstring_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_white_space(text[begin])) ++begin;
    while (end > begin && is_white_space(text[end - 1])) --end;
    return std::wstring(text.substr(begin, end - begin));
}

std::string trim_white_space(std::string_view text) { return platform::narrow(trim_white_space(platform::widen(text))); }

std::string unicode_lower(std::string_view text) {
    std::wstring wide = platform::widen(text);
    if (wide.empty()) return {};
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) return platform::narrow(platform::ascii_lower(wide));
    std::wstring lower(static_cast<std::size_t>(size), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lower.data(),
                  size, nullptr, nullptr, 0);
    return platform::narrow(lower);
}

}  // namespace vorlent::startup

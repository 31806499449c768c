/*
 * Trims, lower-cases and splits text. Trimming, lower-casing and word splitting look at the text
 * as UTF-16 and return strings of their own. Line splitting works on the bytes and returns views,
 * so its input must outlive the result.
 */
#include "platform/report_text.h"

#include "platform/text.h"

#include <windows.h>

namespace vorlent::platform {

bool is_unicode_space(wchar_t c) {
    // Each of these characters fits one UTF-16 unit, so testing unit by unit never matches half of
    // a surrogate pair.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
    const std::wstring wide = platform::widen(text);
    std::size_t begin = 0;
    std::size_t end = wide.size();
    while (begin < end && is_unicode_space(wide[begin])) ++begin;
    while (end > begin && is_unicode_space(wide[end - 1])) --end;
    // With nothing to trim, the original bytes are returned as they are, not converted back from
    // UTF-16.
    if (begin == 0 && end == wide.size()) return std::string(text);
    return platform::narrow(std::wstring_view(wide).substr(begin, end - begin));
}

std::string unicode_lower(std::string_view text) {
    std::wstring wide = platform::widen(text);
    if (wide.empty()) return {};
    // This call only measures. The source length is passed without a terminator, so the size
    // counts none and fits the string exactly.
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) return platform::ascii_lower(text);
    std::wstring lower(static_cast<std::size_t>(size), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lower.data(),
                  size, nullptr, nullptr, 0);
    return platform::narrow(lower);
}

std::vector<std::string> split_words(std::string_view text) {
    const std::wstring wide = platform::widen(text);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < wide.size()) {
        while (start < wide.size() && is_unicode_space(wide[start])) ++start;
        std::size_t end = start;
        while (end < wide.size() && !is_unicode_space(wide[end])) ++end;
        // After trailing white space, start and end both stand at the text's end, and no empty
        // word is added.
        if (end > start) words.push_back(platform::narrow(std::wstring_view(wide).substr(start, end - start)));
        start = end;
    }
    return words;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // The piece after the last line feed is added even when empty: "a\n" gives "a" and "", and
        // empty text gives one empty line.
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

}  // namespace vorlent::platform

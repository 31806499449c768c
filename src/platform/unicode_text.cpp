/*
 * Lower-cases UTF-8 text through Windows' invariant mapping and trims or splits it at Unicode
 * white space. Trimming and splitting walk the text with one decoder that moves on by at least one
 * byte per call, so their loops end on malformed input too. Both copy the original bytes and use
 * the decoded value only for the white-space test.
 */
#include "platform/unicode_text.h"

#include "platform/text.h"

#include <windows.h>

namespace vorlent::platform {

namespace {

// Decodes one UTF-8 sequence at `pos` (which must be valid); returns its code point and
// advances `pos`. Invalid bytes count as one non-space character.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken as its lead byte alone, which keeps the
    // loop below inside the view.
    if (pos + length > text.size()) length = 1;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Each further byte adds its low six bits: C2 A0 starts as 0x02 and becomes 0x80 | 0x20 =
    // 0xA0, a no-break space.
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    pos += length;
    return c;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    if (text.empty()) return {};
    const std::wstring wide = widen(text);
    // Without a buffer the call only returns the length needed, which may differ from the
    // source's.
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) return ascii_lower(text);
    std::wstring lowered(static_cast<std::size_t>(size), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lowered.data(), size,
                  nullptr, nullptr, 0);
    return narrow(lowered);
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode(std::string_view text) {
    // The text's size stands for "no visible character yet", since a real start is smaller. " a b
    // " ends with first 1 and last 4, which gives "a b".
    std::size_t first = text.size();
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (!is_unicode_space(next_code_point(text, pos))) {
            if (first == text.size()) first = start;
            last = pos;
        }
    }
    if (first == text.size()) return {};
    return std::string(text.substr(first, last - first));
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (is_unicode_space(next_code_point(text, pos))) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string holds an unspecified value, so it is emptied before the next
            // word is collected.
            current.clear();
        } else {
            current.append(text.substr(start, pos - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace vorlent::platform

#pragma once
// Unicode-aware text helpers for matching names the way a user reads them: full lower-casing
// and trimming of every Unicode white-space character (not only ASCII blanks).

#include <string>
#include <string_view>
#include <vector>

namespace vorlent::platform {

// Lower case by the system's invariant Unicode mapping (UTF-8 in, UTF-8 out).
std::string unicode_lower(std::string_view text);
// True for the characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// `text` without white space (Unicode White_Space) at either end.
std::string trim_unicode(std::string_view text);
// Pieces of `text` between runs of white space; empty pieces dropped.
std::vector<std::string> split_words(std::string_view text);

}  // namespace vorlent::platform

/*
 * Compares version texts by number: marks and blanks around the version are stripped, its digit
 * runs become a list of integers, and two such lists are compared part by part from the left. The
 * special cases for empty and placeholder texts are settled on the stripped text, before the
 * numbers are compared.
 */
#include "software/software_versions.h"

#include "platform/report_text.h"

#include <algorithm>

namespace vorlent::software {

namespace {

void drop_leading_run(std::string& text, char c) {
    const auto end = text.find_first_not_of(c);
    text.erase(0, end == std::string::npos ? text.size() : end);
}

}  // namespace

std::string normalize_version(std::string_view text) {
    std::string out = platform::trim_unicode_space(text);
    drop_leading_run(out, '<');
    drop_leading_run(out, '>');
    drop_leading_run(out, '=');
    // "< 6.0.5" still has a blank in front once the marks are gone, and that blank would hide a
    // following "v" from the next step.
    out = platform::trim_unicode_space(out);
    drop_leading_run(out, 'v');
    drop_leading_run(out, 'V');
    return out;
}

std::vector<std::uint64_t> version_parts(std::string_view text) {
    const std::string normal = normalize_version(text);
    std::vector<std::uint64_t> parts;
    std::string run;
    auto flush = [&] {
        if (run.empty()) return;
        std::uint64_t value = 0;
        bool fits = true;
        for (char d : run) {
            const std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
            // Tested before multiplying, so value * 10 + digit cannot wrap; a run above UINT64_MAX
            // is left out of the parts.
            if (value > (UINT64_MAX - digit) / 10) {
                fits = false;
                break;
            }
            value = value * 10 + digit;
        }
        if (fits) parts.push_back(value);
        run.clear();
    };
    for (char c : normal) {
        if (c >= '0' && c <= '9') {
            run.push_back(c);
            continue;
        }
        // With no digits pending, separators and leading words are passed over: "1..2" gives {1,
        // 2}.
        if (run.empty()) continue;
        flush();
        // "1.2 beta 3" stops at the first blank and gives {1, 2}.
        if (c != '.' && c != '-' && c != '_') return parts.empty() ? std::vector<std::uint64_t>{0} : parts;
    }
    flush();
    if (parts.empty()) parts.push_back(0);
    return parts;
}

bool is_version_newer(std::string_view candidate, std::string_view current) {
    const std::string a = normalize_version(candidate);
    if (a.empty() || a == "0") return false;
    const std::string b = normalize_version(current);
    if (b.empty() || b == "-") return true;
    auto x = version_parts(a);
    auto y = version_parts(b);
    const std::size_t length = std::max(x.size(), y.size());
    // Padding with zeros makes "2.1" equal to "2.1.0".
    x.resize(length, 0);
    y.resize(length, 0);
    for (std::size_t i = 0; i < length; ++i)
        if (x[i] != y[i]) return x[i] > y[i];
    return false;
}

}  // namespace vorlent::software

#include "disk/report_text.h"

#include "platform/text.h"

namespace vorlent::disk {

std::string trim_unicode_space(std::string_view text) { return platform::trim_unicode_space(text); }

std::string unicode_lower(std::string_view text) { return platform::unicode_lower(text); }

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

}  // namespace vorlent::disk

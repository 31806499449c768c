#include "software/entry_paths.h"

#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

namespace vorlent::software {

namespace {

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

}  // namespace

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::optional<std::string> clean_registry_path(std::string_view value) {
    std::string text(strip_quotes(platform::trim_unicode_space(value)));
    if (text.empty()) return std::nullopt;
    if (const auto comma = text.find(','); comma != std::string::npos) text.resize(comma);
    // Again after the cut: "C:\App\app.exe",0 names C:\App\app.exe.
    text = platform::trim_unicode_space(strip_quotes(platform::trim_unicode_space(text)));
    if (text.size() <= 2) return std::nullopt;
    return text;
}

std::string uninstaller_program_path(std::string_view command) {
    if (!command.empty() && command.front() == '"') {
        const std::string_view rest = command.substr(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    std::size_t begin = 0;
    while (begin < command.size() && is_ascii_blank(command[begin])) ++begin;
    std::size_t end = begin;
    while (end < command.size() && !is_ascii_blank(command[end])) ++end;
    return std::string(command.substr(begin, end - begin));
}

std::string expand_environment(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    const std::wstring wide = platform::widen(text);
    const DWORD need = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
    if (need == 0) return std::string(text);
    std::wstring expanded(need, L'\0');
    const DWORD got = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), need);
    if (got == 0 || got > need) return std::string(text);
    expanded.resize(got - 1);
    return platform::narrow(expanded);
}

bool path_exists(std::string_view path) {
    return GetFileAttributesW(platform::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_absolute_windows_path(std::string_view path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.starts_with("\\\\") || path.starts_with("//");
}

PathPresence judge_entry_path(std::string_view path, bool may_be_program_name) {
    const std::string expanded = expand_environment(path);
    if (is_absolute_windows_path(expanded)) return path_exists(expanded) ? PathPresence::Present : PathPresence::Missing;
    const bool bare_name = expanded.find_first_of("\\/:") == std::string::npos;
    if (!may_be_program_name || !bare_name || expanded.empty()) return PathPresence::NotJudged;
    // A bare program name runs from the search path, as Windows would find it.
    const std::wstring name = platform::widen(expanded);
    wchar_t found[MAX_PATH * 2];
    const DWORD length = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(std::size(found)), found, nullptr);
    return length > 0 ? PathPresence::Present : PathPresence::Missing;
}

}  // namespace vorlent::software

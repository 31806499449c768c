#include "software/entry_paths.h"

#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

#include <utility>
#include <vector>

namespace vorlent::software {

namespace {

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

bool ends_with_program_extension(std::string_view piece) {
    const std::string lower = platform::ascii_lower(piece);
    for (std::string_view extension : {".exe", ".com", ".bat", ".cmd"})
        if (lower.ends_with(extension)) return true;
    return false;
}

bool is_switch(std::string_view piece) { return piece.size() > 1 && (piece.front() == '/' || piece.front() == '-'); }

// Where the program part of an unquoted command ends when no prefix of it exists.
std::size_t program_part_end(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& pieces) {
    for (const auto& [begin, end] : pieces)
        if (ends_with_program_extension(text.substr(begin, end - begin))) return end;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        if (is_switch(text.substr(pieces[i].first, pieces[i].second - pieces[i].first))) return pieces[i - 1].second;
    return pieces.back().second;
}

// Whether a reading names only the folders it spells out: Windows takes "/" for a separator
// too and a ".." piece for the folder above, so a reading that runs on into argument text
// (C:\Program Files\App\unins.exe /x ..\..\..\Users\Public\evil) could name a program
// wherever that text leads, in a folder users may write in.
bool reads_as_written(std::string_view reading) {
    if (reading.find('/') != std::string_view::npos) return false;
    if (reading.size() >= 2 && reading[1] == ':') reading.remove_prefix(2);  // the drive, as in C:..\x
    for (std::size_t begin = 0;;) {
        const std::size_t end = reading.find('\\', begin);
        if (reading.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin) == "..") return false;
        if (end == std::string_view::npos) return true;
        begin = end + 1;
    }
}

bool is_bare_name(std::string_view name) { return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos; }

// A bare program name runs from the search path, as Windows would find it.
bool found_on_search_path(std::string_view name) {
    const std::wstring wide = platform::widen(name);
    wchar_t found[MAX_PATH * 2];
    return SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(std::size(found)), found, nullptr) > 0;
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

bool is_msiexec_name(std::string_view program) {
    const std::string lower = platform::ascii_lower(program);
    return lower == "msiexec" || lower == "msiexec.exe";
}

CommandReading read_uninstall_command(std::string_view command, const std::function<bool(const std::wstring&)>& exists) {
    CommandReading reading;
    const std::string text = platform::trim_unicode_space(command);
    if (text.empty()) return reading;
    const auto names_program = [&](std::string_view candidate) {
        if (candidate.empty()) return false;
        const std::wstring wide = platform::widen(candidate);
        return exists(wide) || exists(wide + L".exe");
    };
    const auto take = [&](std::size_t end, bool found) {
        reading.program = text.substr(0, end);
        reading.arguments = platform::trim_unicode_space(std::string_view(text).substr(end));
        reading.found = found;
        return reading;
    };
    if (text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        reading.program = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos) reading.arguments = platform::trim_unicode_space(std::string_view(text).substr(close + 1));
        reading.found = names_program(reading.program);
        return reading;
    }
    // The pieces between blanks; a candidate program ends where a piece ends.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && is_ascii_blank(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !is_ascii_blank(text[i])) ++i;
        if (i > begin) pieces.emplace_back(begin, i);
    }
    if (pieces.empty()) return reading;
    const std::string_view first(std::string_view(text).substr(0, pieces.front().second));
    if (is_msiexec_name(first)) return take(first.size(), names_program(first));
    // Only the readings before the first one that names other folders than it spells count,
    // for the search and the fallback alike. When not even the first piece does, the program
    // is that piece as its writer wrote it (no argument text is in it), never counted as found.
    std::size_t counted = 0;
    while (counted < pieces.size() && reads_as_written(std::string_view(text).substr(0, pieces[counted].second))) ++counted;
    if (counted == 0) return take(first.size(), false);
    pieces.resize(counted);
    // The longest reading first: a shorter one names a program in a folder above the one the
    // command names (C:\Apps\My.exe for C:\Apps\My Tool\unins.exe), which whoever may write
    // there could have put there.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        if (names_program(std::string_view(text).substr(0, piece->second))) return take(piece->second, true);
    return take(program_part_end(text, pieces), false);
}

bool is_existing_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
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
    if (!may_be_program_name || !is_bare_name(expanded)) return PathPresence::NotJudged;
    return found_on_search_path(expanded) ? PathPresence::Present : PathPresence::Missing;
}

bool names_existing_program(const std::wstring& candidate) {
    const std::string expanded = expand_environment(platform::narrow(candidate));
    if (is_absolute_windows_path(expanded)) return is_existing_file(platform::widen(expanded));
    return is_bare_name(expanded) && found_on_search_path(expanded);
}

}  // namespace vorlent::software

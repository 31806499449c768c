#include "software/entry_paths.h"

#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace vorlent::software {

namespace {

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

bool ends_with_exe(std::string_view piece) { return platform::ascii_lower(piece).ends_with(".exe"); }

// Whether a path holds a ".." folder after its drive (C:..\x counts too).
bool climbs(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    for (std::size_t begin = 0;;) {
        const std::size_t end = path.find('\\', begin);
        if (path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin) == "..") return true;
        if (end == std::string_view::npos) return false;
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

bool names_msiexec(std::string_view program) {
    const std::size_t slash = program.find_last_of("\\/");
    const std::string name = platform::ascii_lower(slash == std::string_view::npos ? program : program.substr(slash + 1));
    return name == "msiexec" || name == "msiexec.exe";
}

CommandReading read_uninstall_command(std::string_view command, const std::function<bool(const std::wstring&)>& exists) {
    CommandReading reading;
    const std::string text = platform::trim_unicode_space(command);
    if (text.empty()) return reading;
    if (text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        if (close == std::string::npos) {
            // Where such a program ends is unknown: "C:\App\unins.exe uninstall" would be a file
            // beside the uninstaller, which whoever may write in its folder could have put there.
            reading.unstartable = "the uninstall command opens a quote that it never closes: " + text;
            return reading;
        }
        reading.program = text.substr(1, close - 1);
        reading.arguments = platform::trim_unicode_space(std::string_view(text).substr(close + 1));
        if (reading.program.empty()) return reading;
        const std::wstring wide = platform::widen(reading.program);
        reading.found = exists(wide);
        if (!reading.found && exists(wide + L".exe")) {
            reading.program += ".exe";
            reading.found = true;
        }
        return reading;
    }
    // The program ends with a piece that ends in ".exe" (or with a first piece that names
    // Windows Installer without it, as D:\Tools\MSIEXEC), the first such piece or a later one:
    // C:\ProgramData\Tool.exe Suite\unins.exe holds two. ".exe" is never added, so that argument
    // text is not read as a planted "unins.exe uninstall.exe" beside the uninstaller.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && is_ascii_blank(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !is_ascii_blank(text[i])) ++i;
        const std::string_view piece = std::string_view(text).substr(begin, i - begin);
        if (begin == 0 && names_msiexec(piece)) {
            ends.push_back(i);
            break;
        }
        // A switch is argument text: no folder of the program begins with one.
        if (!ends.empty() && piece.starts_with('/')) break;
        if (ends_with_exe(piece)) ends.push_back(i);
    }
    if (ends.empty()) {
        if (std::any_of(text.begin(), text.end(), is_ascii_blank)) {
            // Where such a program ends is anyone's guess, and every guess names a file that
            // could have been planted.
            reading.unstartable = "an uninstall command with blanks and no quotes names no program ending in .exe: " + text;
            return reading;
        }
        ends.push_back(text.size());
    }
    const auto program_up_to = [&](std::size_t end) {
        std::string program = text.substr(0, end);
        // Windows takes "/" for a folder separator as well; the arguments keep theirs.
        std::replace(program.begin(), program.end(), '/', '\\');
        return program;
    };
    const auto read_up_to = [&](std::size_t end) {
        reading.program = program_up_to(end);
        reading.arguments = platform::trim_unicode_space(std::string_view(text).substr(end));
    };
    read_up_to(ends.front());
    if (names_msiexec(reading.program)) {
        reading.found = exists(platform::widen(reading.program));
        return reading;
    }
    if (climbs(reading.program)) {
        // Taken only as it spells its folders out: a ".." past a blank could lead it out of the
        // program's folders into one where users put files.
        reading.unstartable = "an uninstall command without quotes names its program through a \"..\" folder: " + reading.program;
        return reading;
    }
    // Every reading that names a file: exactly one is the program. With two, one of them may be
    // planted (C:\ProgramData\Tool.exe, where users may make files, for the real
    // C:\ProgramData\Tool.exe Suite\unins.exe), and nothing tells which.
    std::vector<std::size_t> existing;
    for (const std::size_t end : ends) {
        const std::string program = program_up_to(end);
        if (climbs(program)) break;
        if (exists(platform::widen(program))) existing.push_back(end);
    }
    if (existing.size() == 1) {
        read_up_to(existing.front());
        reading.found = true;
    } else if (existing.size() > 1) {
        std::string named;
        for (std::size_t k = 0; k < existing.size(); ++k) {
            if (k > 0) named += k + 1 == existing.size() ? " and " : ", ";
            named += program_up_to(existing[k]);
        }
        reading.unstartable = "the uninstall command without quotes names more than one existing program (" + named +
                              "), so none of them is started";
    }
    return reading;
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

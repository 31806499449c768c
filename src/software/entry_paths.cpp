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

// One way to read an unquoted command: the text up to a blank-separated piece, as a program.
struct Reading {
    std::size_t end = 0;   // where the program's text ends in the command
    std::string program;   // "/" read as "\", ".exe" added where Windows would add it
    bool climbs = false;   // holds a ".." folder after the drive
    bool exists = false;   // for a climbing one: where Windows would take it, or unknown
};

// A drive path with its "." and ".." folders taken as Windows takes them, without looking at
// the disk; none for anything else (a %VAR% could stand for several folders) or for one that
// climbs above its drive.
std::optional<std::string> resolve_climbs(std::string_view path) {
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\' || path.find('%') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> folders;
    for (std::size_t begin = 3; begin <= path.size();) {
        std::size_t end = path.find('\\', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        if (part == "..") {
            if (folders.empty()) return std::nullopt;
            folders.pop_back();
        } else if (part != "." && !part.empty()) {
            folders.push_back(part);
        }
        begin = end + 1;
    }
    std::string resolved(path.substr(0, 3));
    for (std::size_t k = 0; k < folders.size(); ++k) {
        if (k > 0) resolved += '\\';
        resolved.append(folders[k]);
    }
    return resolved;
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
    // Each blank-separated piece may end the program: C:\ProgramData\Tool.exe Suite\unins.exe
    // holds two readings, C:\Program Files\App\uninst -x three. None ends past a switch (a
    // later piece that begins with "/"): no folder of the program begins with one.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && is_ascii_blank(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !is_ascii_blank(text[i])) ++i;
        const std::string_view piece = std::string_view(text).substr(begin, i - begin);
        if (!ends.empty() && piece.starts_with('/')) break;
        ends.push_back(i);
        // Windows Installer by any name is the system's own, whatever follows it.
        if (begin == 0 && names_msiexec(piece)) break;
    }
    const auto program_up_to = [&](std::size_t end) {
        std::string program = text.substr(0, end);
        // Windows takes "/" for a folder separator as well; the arguments keep theirs.
        std::replace(program.begin(), program.end(), '/', '\\');
        return program;
    };
    const auto read_as = [&](const Reading& chosen) {
        reading.program = chosen.program;
        reading.arguments = platform::trim_unicode_space(std::string_view(text).substr(chosen.end));
    };
    const auto climbing = [&](const std::string& program) {
        // Taken only as it spells its folders out: a ".." past a blank could lead it out of the
        // program's folders into one where users put files.
        reading.program = program;
        reading.unstartable = "an uninstall command without quotes names its program through a \"..\" folder: " + program;
        return reading;
    };
    const std::string first = program_up_to(ends.front());
    if (names_msiexec(first)) {
        reading.program = first;
        reading.arguments = platform::trim_unicode_space(std::string_view(text).substr(ends.front()));
        reading.found = exists(platform::widen(first));
        return reading;
    }
    if (climbs(first)) return climbing(first);

    // Windows starts "<text>.exe" for a text that does not end in ".exe" (C:\App\uninst runs
    // C:\App\uninst.exe), and one with another extension as it stands; either may be there.
    std::vector<Reading> readings;
    std::vector<std::string> existing_names;
    for (const std::size_t end : ends) {
        const std::string program = program_up_to(end);
        std::vector<std::string> names;
        if (ends_with_exe(program)) {
            names.push_back(program);
        } else {
            if (program.find('.', program.find_last_of('\\') + 1) != std::string::npos) names.push_back(program);
            names.push_back(program + ".exe");
        }
        for (std::string& name : names) {
            Reading candidate{end, std::move(name)};
            candidate.climbs = climbs(candidate.program);
            std::string named = candidate.program;
            if (candidate.climbs) {
                // C:\ProgramData\Dot.exe Suite\bin\..\unins.exe is C:\ProgramData\Dot.exe Suite\unins.exe;
                // where that cannot be told, it counts as there.
                const auto resolved = resolve_climbs(candidate.program);
                if (resolved) named = *resolved;
                candidate.exists = !resolved || exists(platform::widen(*resolved));
            } else {
                candidate.exists = exists(platform::widen(candidate.program));
            }
            if (candidate.exists) existing_names.push_back(named);
            readings.push_back(std::move(candidate));
        }
    }
    // Every reading that may name a file: exactly one is the program. With two, one of them may
    // be planted (C:\ProgramData\Tool.exe, where users may make files, for the real
    // C:\ProgramData\Tool.exe Suite\unins.exe), and nothing tells which.
    if (existing_names.size() > 1) {
        std::string named;
        for (std::size_t k = 0; k < existing_names.size(); ++k) {
            if (k > 0) named += k + 1 == existing_names.size() ? " and " : ", ";
            named += existing_names[k];
        }
        reading.program = readings.front().program;
        reading.unstartable = "the uninstall command without quotes names more than one existing program (" + named +
                              "), so none of them is started";
        return reading;
    }
    // The text between two readings: a folder separator in it puts the longer one in a folder
    // of the shorter one's; without one, the longer is a file beside it.
    const auto between = [&](const Reading& shorter, const Reading& longer) {
        return std::string_view(longer.program).substr(0, longer.end).substr(std::min(shorter.end, longer.end));
    };
    const auto existing = std::find_if(readings.begin(), readings.end(), [](const Reading& r) { return r.exists; });
    if (existing == readings.end()) {
        // Nothing there: the missing program is the one in the deepest folder that the text
        // names, C:\Program Files\Gone App\uninst.exe and not C:\Program.exe.
        std::size_t last_folder = 0;
        for (const Reading& r : readings)
            if (!r.climbs) last_folder = std::max(last_folder, r.program.substr(0, r.end).find_last_of('\\') + 1);
        const auto missing = std::find_if(readings.begin(), readings.end(),
                                          [&](const Reading& r) { return !r.climbs && r.end >= last_folder; });
        read_as(*missing);
        return reading;
    }
    if (existing->climbs) return climbing(existing->program);
    // The one file there may stand in for the program that the command was written for, and
    // that is gone: C:\ProgramData\Gone.exe for a missing C:\ProgramData\Gone.exe Suite\unins.exe
    // in a folder beside it, or a C:\App\unins.exe x.exe, made from argument text, beside a
    // missing C:\App\unins.exe.
    const Reading* written_for = nullptr;
    for (const Reading& r : readings) {
        if (r.exists || r.climbs || r.end == existing->end) continue;
        if (r.end < existing->end) {
            // The shortest one that it lies beside.
            if (!written_for && between(r, *existing).find('\\') == std::string_view::npos) written_for = &r;
        } else if (const std::string_view below = between(*existing, r);
                   below.find('\\') != std::string_view::npos && below.find(':') == std::string_view::npos) {
            // The longest one in a folder whose name begins with its own (a drive's ":" is no folder).
            written_for = &r;
        }
    }
    if (written_for) {
        reading.program = written_for->program;
        reading.stand_in = existing->program;
        reading.unstartable = "the uninstall command without quotes may name the missing program " +
                              written_for->program + ", for which " + existing->program + " would stand in, so nothing is started";
        return reading;
    }
    read_as(*existing);
    reading.found = true;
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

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

// Windows adds ".exe" to a program's name only when its last part holds no ".".
bool has_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of('\\');
    return path.find('.', slash == std::string_view::npos ? 0 : slash + 1) != std::string_view::npos;
}

// What the last part of a name says of it as a program: no extension (Windows adds ".exe"),
// one that Windows starts, or another.
enum class NameKind { NoExtension, Startable, Other };
NameKind name_kind(std::string_view path) {
    if (!has_extension(path)) return NameKind::NoExtension;
    const std::string extension = platform::ascii_lower(path.substr(path.find_last_of('.')));
    for (std::string_view startable : {".exe", ".com", ".bat", ".cmd"})
        if (extension == startable) return NameKind::Startable;
    return NameKind::Other;
}

// A piece such as -log, --remove-dir or -u: what follows it is that switch's argument.
bool is_switch_piece(std::string_view piece) {
    if (piece.starts_with("--")) piece.remove_prefix(2);
    else if (piece.starts_with("-")) piece.remove_prefix(1);
    else return false;
    return !piece.empty() && std::isalpha(static_cast<unsigned char>(piece.front()));
}

bool is_literal_path(std::string_view path) { return path.starts_with("\\\\?\\"); }

// "/" is a folder separator, but not in a \\?\ path, which Windows takes literally.
std::string with_backslashes(std::string text) {
    if (!is_literal_path(text)) std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// The part of a full path that no ".." climbs above: "C:\", "\\server\share\"; none for a
// relative one.
std::size_t root_length(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return 3;
    if (path.starts_with("\\\\")) {
        std::size_t end = path.find('\\', 2);
        if (end != std::string_view::npos) end = path.find('\\', end + 1);
        return end == std::string_view::npos ? path.size() : end + 1;
    }
    return 0;
}

// A candidate path as Windows takes it from the text alone: "." folders dropped, ".." taking
// away the folder before it (never the root), and the dots and blanks that end a name dropped
// (C:\App\unins.exe . is C:\App\unins.exe). A \\?\ path is taken literally, as Windows does.
struct TextPath {
    std::string path;
    bool climbs_past_blank = false;  // a ".." folder that begins after a blank of the command
};
TextPath resolve_on_text(std::string_view path, std::size_t first_blank) {
    if (is_literal_path(path)) return {std::string(path), false};
    const std::size_t root = root_length(path);
    TextPath resolved;
    std::vector<std::string_view> folders;
    for (std::size_t begin = root; begin <= path.size();) {
        std::size_t end = path.find('\\', begin);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(begin, end - begin);
        if (part == "..") {
            if (begin > first_blank) resolved.climbs_past_blank = true;
            if (!folders.empty()) folders.pop_back();
        } else {
            while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
            if (!part.empty()) folders.push_back(part);
        }
        begin = end + 1;
    }
    resolved.path.assign(path.substr(0, root));
    for (std::size_t k = 0; k < folders.size(); ++k) {
        if (k > 0) resolved.path += '\\';
        resolved.path.append(folders[k]);
    }
    return resolved;
}

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.find_last_of('\\');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::size_t folder_depth(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
}

// A name no file can have (a quote, "<", "|", a ":" past the drive, a "/" in a \\?\ path ...):
// missing without asking.
bool names_no_file(std::string_view path) {
    const bool literal = is_literal_path(path);
    const std::size_t from = literal ? 4 : 0;
    const std::size_t drive = path.size() >= from + 2 && path[from + 1] == ':' ? from + 2 : from;
    const std::string_view refused = literal ? "<>:\"|?*/" : "<>:\"|?*";
    for (std::size_t i = drive; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || refused.find(static_cast<char>(c)) != std::string_view::npos) return true;
    }
    return false;
}

// UTF-16 units of one UTF-8 byte: a lead byte starts one, a four-byte sequence two.
std::size_t utf16_units(unsigned char c) {
    if ((c & 0xC0) == 0x80) return 0;
    return c >= 0xF0 ? 2 : 1;
}

// One unquoted candidate: the text up to a blank-separated piece, as a program.
struct Candidate {
    std::size_t end = 0;   // where its text ends in the command
    std::string written;   // "/" read as "\" (not in a \\?\ path); without the ".exe" Windows adds
    std::size_t switches = 0;  // switch pieces (-log, --remove-dir) in its text after the first piece
    NameKind written_kind = NameKind::NoExtension;  // of its name as written, as it resolves
    TextPath resolved;     // with that ".exe", as it resolves
    std::string key;       // `resolved` in lower case: one file, whatever the case of its text
    bool names_a_file = true;  // its text is one a file may have
    PathKind kind = PathKind::Missing;
};

PathKind probe_candidate(const PathProbe& probe, const std::string& path) {
    return names_no_file(path) ? PathKind::Missing : probe(platform::widen(path));
}

std::string cannot_check(const std::string& path) {
    return "whether the uninstall program " + path + " is there cannot be checked, so nothing is started";
}

PathKind probe_attributes(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Unknown;
    }
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Folder : PathKind::File;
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

namespace {

// With no file there, the missing program is the candidate that reads most as one: its text
// one a file may have, its name with no extension or one Windows starts, and no switch in its
// text (C:\Gone\unins.exe for C:\Gone\unins.exe -log logs\u.log); among those, the one in the
// deepest folder as it resolves (C:\Program Files\Gone App\uninst.exe, not C:\Program.exe), and
// of two equally deep the longer (C:\Vendor\Un install.exe, not C:\Vendor\Un.exe).
const Candidate& missing_program(const std::vector<Candidate>& candidates) {
    const auto rank = [](const Candidate& c) {
        const int reads_as_program = c.names_a_file ? (c.written_kind != NameKind::Other && c.switches == 0 ? 2 : 1) : 0;
        return std::pair(reads_as_program, folder_depth(c.resolved.path));
    };
    const Candidate* named = &candidates.front();
    for (const Candidate& c : candidates)
        if (rank(c) >= rank(*named)) named = &c;
    return *named;
}

// Whether a missing candidate M, longer than the text of the one file E that the command names,
// reads as the program the command was written for, so that E could stand in for it:
// - M's text is one a file may have (C:\App\unins.exe -c:C:\App\app.exe names no file);
// - M lies below E's folder, or anywhere but in E's folder where E was written without its
//   extension (E's text then names no file on its own: C:\Data\Logs for C:\Data\Logs.exe, in
//   C:\Data\Logs Dir\..\..\uninst.exe). One in E's own folder could be put there by whoever
//   could put E there, so refusing it protects nothing;
// - and M's folder exists, or M's name as written ends in an extension that Windows starts, or
//   names msiexec, or has no extension and no switch stands between E's text and M's
//   (C:\Vendor App\uninstall for C:\Vendor.exe; C:\App\unins.exe -u .\x is E and an argument).
bool may_be_stood_in_for(const Candidate& m, const Candidate& e, const PathProbe& probe) {
    if (!m.names_a_file) return false;
    const std::string_view e_folder = folder_of(e.key);
    const std::string_view m_folder = folder_of(m.key);
    const bool below = m_folder.size() > e_folder.size() && m_folder.starts_with(e_folder) && m_folder[e_folder.size()] == '\\';
    if (!below && (e.written_kind != NameKind::NoExtension || m_folder == e_folder)) return false;
    if (m.written_kind == NameKind::Startable || names_msiexec(m.written)) return true;
    if (m.written_kind == NameKind::NoExtension && m.switches == e.switches) return true;
    return probe_candidate(probe, std::string(folder_of(m.resolved.path))) == PathKind::Folder;
}

}  // namespace

CommandReading read_uninstall_command(std::string_view command, const PathProbe& probe) {
    CommandReading reading;
    const std::string text = platform::trim_unicode_space(command);
    if (text.empty()) return reading;
    const auto arguments_after = [&](std::size_t end) {
        return platform::trim_unicode_space(std::string_view(text).substr(end));
    };
    const auto as_installer = [&] {
        reading.windows_installer = names_msiexec(reading.program);
        return reading;
    };
    if (text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        if (close == std::string::npos) {
            // Where such a program ends is unknown: "C:\App\unins.exe uninstall" would be a file
            // beside the uninstaller, which whoever may write in its folder could have put there.
            reading.unstartable = "the uninstall command opens a quote that it never closes: " + text;
            return reading;
        }
        std::string written = with_backslashes(text.substr(1, close - 1));
        reading.arguments = arguments_after(close + 1);
        if (written.empty()) return reading;
        if (names_msiexec(written)) {
            reading.program = written;
            return as_installer();
        }
        if (!has_extension(written)) written += ".exe";
        reading.program = resolve_on_text(written, std::string::npos).path;
        const PathKind kind = probe_candidate(probe, reading.program);
        if (kind == PathKind::Unknown) reading.unstartable = cannot_check(reading.program);
        reading.found = kind == PathKind::File;
        return reading;
    }

    // Each blank-separated piece may end the program: C:\ProgramData\Tool.exe Suite\unins.exe
    // holds two candidates, C:\Program Files\App\uninst -x three. None ends past a switch (a
    // later piece that begins with "/": no folder of a program begins with one), nor past the
    // longest path Windows starts.
    std::vector<Candidate> candidates;
    std::size_t first_blank = std::string::npos;
    std::size_t units = 0;
    std::size_t switches = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t blank = i;
        while (i < text.size() && is_ascii_blank(text[i])) units += utf16_units(static_cast<unsigned char>(text[i++]));
        const std::size_t begin = i;
        while (i < text.size() && !is_ascii_blank(text[i])) units += utf16_units(static_cast<unsigned char>(text[i++]));
        if (units > kLongestStartablePath) break;
        if (!candidates.empty()) {
            if (first_blank == std::string::npos) first_blank = blank;
            if (text[begin] == '/') break;
            if (is_switch_piece(std::string_view(text).substr(begin, i - begin))) ++switches;
        }
        Candidate candidate;
        candidate.end = i;
        candidate.written = with_backslashes(text.substr(0, i));
        candidate.switches = switches;
        candidates.push_back(std::move(candidate));
        // Windows Installer by any name is the system's own, whatever follows it.
        if (begin == 0 && names_msiexec(candidates.front().written)) {
            reading.program = candidates.front().written;
            reading.arguments = arguments_after(i);
            return as_installer();
        }
    }
    if (candidates.empty()) {
        reading.unstartable = "the uninstall command names a program longer than Windows can start: " + text;
        return reading;
    }
    for (Candidate& c : candidates) {
        c.written_kind = name_kind(resolve_on_text(c.written, first_blank).path);
        c.resolved = resolve_on_text(has_extension(c.written) ? c.written : c.written + ".exe", first_blank);
        c.key = platform::unicode_lower(c.resolved.path);
        c.names_a_file = !names_no_file(c.resolved.path);
        c.kind = c.names_a_file ? probe(platform::widen(c.resolved.path)) : PathKind::Missing;
        if (c.kind == PathKind::Unknown) {
            reading.unstartable = cannot_check(c.resolved.path);
            return reading;
        }
    }
    // Each file once, in the order its first candidate names it.
    const auto same_file = [](const Candidate& a, const Candidate& b) { return a.key == b.key; };
    std::vector<const Candidate*> files;
    for (const Candidate& c : candidates)
        if (c.kind == PathKind::File &&
            std::none_of(files.begin(), files.end(), [&](const Candidate* f) { return same_file(*f, c); }))
            files.push_back(&c);
    // With two, one of them may be planted (C:\ProgramData\Tool.exe, where users may make
    // files, for the real C:\ProgramData\Tool.exe Suite\unins.exe), and nothing tells which.
    if (files.size() > 1) {
        std::string named;
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (k > 0) named += k + 1 == files.size() ? " and " : ", ";
            named += files[k]->resolved.path;
        }
        reading.program = candidates.front().resolved.path;
        reading.unstartable = "the uninstall command without quotes names more than one existing program (" + named +
                              "), so none of them is started";
        return reading;
    }
    if (files.empty()) {
        const Candidate& missing = missing_program(candidates);
        reading.program = missing.resolved.path;
        reading.arguments = arguments_after(missing.end);
        return as_installer();
    }
    const Candidate& existing = *files.front();
    if (std::all_of(candidates.begin(), candidates.end(),
                    [&](const Candidate& c) { return !same_file(c, existing) || c.resolved.climbs_past_blank; })) {
        // Taken only as it spells its folders out: a ".." past a blank could lead it out of the
        // program's folders into one where users put files.
        reading.program = existing.written;
        reading.unstartable = "an uninstall command without quotes names its program through a \"..\" folder: " +
                              existing.written;
        return reading;
    }
    // The one file there may stand in for the program that the command was written for, and
    // that is gone: C:\ProgramData\Gone.exe for a missing C:\ProgramData\Gone.exe Suite\unins.exe.
    for (auto c = candidates.begin() + (&existing - candidates.data()) + 1; c != candidates.end(); ++c) {
        if (c->kind == PathKind::File || !may_be_stood_in_for(*c, existing, probe)) continue;
        reading.program = c->resolved.path;
        reading.stand_in = existing.resolved.path;
        reading.unstartable = "the uninstall command without quotes may name the missing program " + c->resolved.path +
                              ", for which " + existing.resolved.path + " would stand in, so nothing is started";
        return reading;
    }
    reading.program = existing.resolved.path;
    reading.arguments = arguments_after(existing.end);
    reading.found = true;
    return as_installer();
}

bool is_absolute_windows_path(std::string_view path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.starts_with("\\\\") || path.starts_with("//");
}

std::optional<platform::VariableTable> entry_variables(std::string_view hive_label) {
    if (hive_label == "HKCU") return platform::process_variables();
    return platform::machine_variables();
}

std::optional<std::string> entry_text_as_used(std::string_view text, bool expandable,
                                              const std::optional<platform::VariableTable>& variables) {
    if (!expandable || text.find('%') == std::string_view::npos) return std::string(text);
    if (!variables) return std::nullopt;
    return platform::expand_variables(text, *variables);
}

PathPresence judge_entry_path(std::string_view path, bool may_be_program_name,
                              const std::optional<platform::VariableTable>& variables) {
    // Read as the shell reads these values, whatever their type.
    const auto text = entry_text_as_used(path, true, variables);
    if (!text) return PathPresence::NotJudged;
    const std::string& expanded = *text;
    if (is_absolute_windows_path(expanded)) {
        const PathKind kind = probe_attributes(platform::widen(expanded));
        if (kind == PathKind::Unknown) return PathPresence::NotJudged;
        return kind == PathKind::Missing ? PathPresence::Missing : PathPresence::Present;
    }
    if (!may_be_program_name || !is_bare_name(expanded)) return PathPresence::NotJudged;
    return found_on_search_path(expanded) ? PathPresence::Present : PathPresence::Missing;
}

PathKind probe_program_file(const std::wstring& path) {
    return is_absolute_windows_path(platform::narrow(path)) ? probe_attributes(path) : PathKind::Missing;
}

PathKind probe_entry_program(const std::wstring& path) {
    const std::string text = platform::narrow(path);
    if (is_absolute_windows_path(text)) return probe_attributes(path);
    if (!is_bare_name(text)) return PathKind::Unknown;
    return found_on_search_path(text) ? PathKind::File : PathKind::Missing;
}

}  // namespace vorlent::software

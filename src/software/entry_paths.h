#pragma once
// Paths named by uninstall entries (InstallLocation, DisplayIcon, the uninstaller), turned into
// plain paths, and the test whether such a path is really missing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::software {

// Trims white space and the double quotes at both ends, keeps what comes before the first
// comma (an icon index), then trims blanks and quotes again, so that "C:\App\app.exe",0
// gives C:\App\app.exe. A result of 2 bytes or fewer is no path.
std::optional<std::string> clean_registry_path(std::string_view value);

// An uninstall command split into the program it starts and its arguments.
struct CommandReading {
    std::string program;    // as written, without its quotes
    std::string arguments;  // what follows it, trimmed
    bool found = false;     // `program`, or `program` with ".exe", is an existing file
};
// Quoted: the program is the text between the first pair of double quotes (the rest of the
// text when the quote is never closed). Unquoted: the longest prefix ending at a blank (or the
// whole text) that names an existing program; msiexec named bare takes no search. Only prefixes
// before the first one that holds a "/" or a ".." piece after the drive are read, as Windows
// would take those to name other folders. When nothing exists the program is the program
// part as written, among those prefixes: up to the first piece that ends in a program
// extension, else up to the first switch, else the longest of them; the first piece alone
// (not found) when even that one holds a "/" or a "..".
// `exists` tells whether a candidate is an existing program file.
CommandReading read_uninstall_command(std::string_view command, const std::function<bool(const std::wstring&)>& exists);

// "msiexec" or "msiexec.exe", in any ASCII case.
bool is_msiexec_name(std::string_view program);
// A file that is not a folder.
bool is_existing_file(const std::wstring& path);

// How a path from an entry is judged before calling it missing: %VAR% expanded; a bare
// program name is looked up on the search path; any other relative path is never judged.
enum class PathPresence { Present, Missing, NotJudged };
PathPresence judge_entry_path(std::string_view path, bool may_be_program_name);

// Whether a candidate program of an entry's command is there: %VAR% expanded; an absolute
// path must be a file, a bare name is looked up on the search path, any other relative path
// never counts.
bool names_existing_program(const std::wstring& candidate);

// %VAR% references expanded from this process's environment; unknown ones stay as written.
std::string expand_environment(std::string_view text);

bool path_exists(std::string_view path);
// Blank, tab or line break: what separates the pieces of a command text.
bool is_ascii_blank(char c);
bool is_absolute_windows_path(std::string_view path);

}  // namespace vorlent::software

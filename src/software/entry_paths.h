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
    std::string program;      // without quotes; unquoted, with "/" read as "\"
    std::string arguments;    // what follows it, trimmed
    bool found = false;       // `program` is an existing program file
    std::string unstartable;  // why the command names no program that may start; empty when it names one
    // With `unstartable`: the one existing file that a reading names, which may stand in for the
    // missing `program` that the command was written for.
    std::string stand_in;
};
// Quoted: the program is the text between the first pair of double quotes, with ".exe" added
// when only that names a program; a quote that is never closed is unstartable. Unquoted: the
// first piece when it names msiexec; else every text up to a blank-separated piece (none past a
// later piece that begins with "/", a switch) is a reading, as Windows would start it: with
// ".exe" added unless it ends in ".exe", and also as it stands when its name has another
// extension; a reading that holds a ".." piece after the drive is resolved as Windows resolves
// it (and counts as existing where that cannot be told). When exactly one reading names an
// existing file, that is the program, unless it holds a ".." piece, or a missing reading lies
// beside it (a longer one in a folder whose name begins with its own, or a shorter one whose
// argument text made its name), for which it could stand in: both are unstartable, and then
// `program` is the missing one and `stand_in` the file. When several readings name files, the
// command is unstartable, naming them; when none does, the program is the reading in the deepest
// folder that the text names, not found. Unstartable too: a first piece that holds a ".." piece
// (msiexec aside, which runs as the system's own).
// `exists` tells whether a candidate is an existing program file.
CommandReading read_uninstall_command(std::string_view command, const std::function<bool(const std::wstring&)>& exists);

// "msiexec" or "msiexec.exe" in any ASCII case, bare or as the last part of a path.
bool names_msiexec(std::string_view program);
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

#pragma once
// Paths named by uninstall entries (InstallLocation, DisplayIcon, the uninstaller), turned into
// plain paths, and the test whether such a path is really missing.

#include "platform/variables.h"

#include <functional>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::software {

// Trims white space and the double quotes at both ends, keeps what comes before the first
// comma (an icon index), then trims blanks and quotes again, so that "C:\App\app.exe",0
// gives C:\App\app.exe. A result of 2 bytes or fewer is no path.
std::optional<std::string> clean_registry_path(std::string_view value);

// What the file system says of one path. Only "file not found" and "path not found" mean
// Missing; any other failure of the check is Unknown, which is never taken for either.
enum class PathKind { Missing, File, Folder, Unknown };
using PathProbe = std::function<PathKind(const std::wstring&)>;

// An uninstall command split into the program it starts and its arguments.
struct CommandReading {
    std::string program;      // without quotes, as it resolves; "/" read as "\"
    std::string arguments;    // what follows it, trimmed
    bool found = false;       // `program` is an existing program file
    bool windows_installer = false;  // `program` names msiexec: the system's own runs
    std::string unstartable;  // why the command names no program that may start; empty when it names one
    // With `unstartable`: the one existing file that the command names, which may stand in for
    // the missing `program` that the command was written for.
    std::string stand_in;
};

// Longest program path, in UTF-16 units, that Windows starts (MAX_PATH less its NUL). No
// reading of a command looks past it, so reading a command is linear in its length.
inline constexpr std::size_t kLongestStartablePath = 259;

// The command is read as Windows would start it, its variables expanded (entry_text_as_used).
// Quoted, the program is the text between the first pair of double quotes; a
// quote that is never closed is unstartable. Unquoted, each text up to a blank-separated piece
// is a candidate, none past a later piece that begins with "/" (a switch) nor longer than
// kLongestStartablePath, with "/" read as "\", ".exe" added only to a name without an extension
// (no "." in its last part), and "." and ".." folders (and the dots and blanks that end a name)
// taken as Windows takes them on the text; each file counts once, whichever candidates reach it.
// - A candidate whose presence cannot be checked: unstartable.
// - Two or more files: unstartable, naming each.
// - One file E: it runs, unless it is reached only through a ".." past a blank (unstartable),
//   or a missing candidate M, longer than E's text, reads as the program the command was
//   written for, so that E could stand in for it: unstartable, with `program` = M and
//   `stand_in` = E. M reads so when its text is one a file may have (no ":" past the drive),
//   it lies below E's folder (or, where E was written without its extension, anywhere but in
//   E's folder: whoever could put E there could put M beside it), and its folder exists, or its
//   name as written ends in an extension Windows starts (.exe, .com, .bat, .cmd) or names
//   msiexec, or has no extension with no switch piece (-log, --remove-dir) between E's text and
//   M's (what follows a switch is its argument).
// - None: `program` is the candidate that reads most as a program (a name a file may have, no
//   extension or one Windows starts, no switch piece in its text), in the deepest folder as it
//   resolves, the longer of two equally deep; not found.
// A program that names msiexec, bare or by any path, is Windows Installer.
// The limit: a stale entry that points into a folder where users may create files is revived by
// a file of the exact name it gives, which no reading can tell from the installer's; only that
// folder's access list could.
CommandReading read_uninstall_command(std::string_view command, const PathProbe& probe);

// "msiexec" or "msiexec.exe" in any ASCII case, bare or as the last part of a path.
bool names_msiexec(std::string_view program);
// What a full path is: a bare or relative name is Missing (nothing is looked up from wherever
// this process runs).
PathKind probe_program_file(const std::wstring& path);
// The same, and a bare program name is looked up on the search path; any other relative path
// is Unknown.
PathKind probe_entry_program(const std::wstring& path);

// The variables an entry's %VAR% stand for. A machine-wide entry's are the machine's own
// (platform::machine_variables): every program of the user may write the user's variables,
// from which Windows builds the environment of the user's programs, an elevated one too, and so
// could choose what an elevated uninstall of a machine-wide program starts. A per-user entry's
// are the user's own, this process's environment: its command runs as the user's programs run
// it. None when the machine's cannot be read.
std::optional<platform::VariableTable> entry_variables(std::string_view hive_label);

// An entry's text as Windows uses it: an expandable value (REG_EXPAND_SZ; Windows expands no
// other) with its %VAR% read from `variables`, an unknown one staying as written; any other as
// it stands. None when it is expandable, names a variable, and `variables` could not be had.
std::optional<std::string> entry_text_as_used(std::string_view text, bool expandable,
                                              const std::optional<platform::VariableTable>& variables);

// How a path from an entry is judged before calling it missing: %VAR% expanded from the entry's
// variables, whatever the value's type (the shell expands such paths as it reads them); a bare
// program name is looked up on the search path; any other relative path, one whose variables
// cannot be had, and one whose check fails for another reason than its absence, is never judged.
enum class PathPresence { Present, Missing, NotJudged };
PathPresence judge_entry_path(std::string_view path, bool may_be_program_name,
                              const std::optional<platform::VariableTable>& variables);

// Blank, tab or line break: what separates the pieces of a command text.
bool is_ascii_blank(char c);
bool is_absolute_windows_path(std::string_view path);

}  // namespace vorlent::software

#pragma once
// Paths named by uninstall entries (InstallLocation, DisplayIcon, the uninstaller), turned into
// plain paths, and the test whether such a path is really missing.

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::software {

// Trims white space and the double quotes at both ends, keeps what comes before the first
// comma (an icon index), then trims blanks and quotes again, so that "C:\App\app.exe",0
// gives C:\App\app.exe. A result of 2 bytes or fewer is no path.
std::optional<std::string> clean_registry_path(std::string_view value);

// The program an uninstall command starts, as written: between the first pair of double quotes
// when it starts with one (the rest of the text when the quote is never closed), else its first
// run of non-blank characters.
std::string uninstaller_program_path(std::string_view command);

// How a path from an entry is judged before calling it missing: %VAR% expanded; a bare
// program name is looked up on the search path; any other relative path is never judged.
enum class PathPresence { Present, Missing, NotJudged };
PathPresence judge_entry_path(std::string_view path, bool may_be_program_name);

// %VAR% references expanded from this process's environment; unknown ones stay as written.
std::string expand_environment(std::string_view text);

bool path_exists(std::string_view path);
// Blank, tab or line break: what separates the pieces of a command text.
bool is_ascii_blank(char c);
bool is_absolute_windows_path(std::string_view path);

}  // namespace vorlent::software

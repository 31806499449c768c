#pragma once
// %NAME% references and the tables of values they stand for. Which table a text is expanded
// with decides who may choose what it becomes: every program of a user may write that user's
// variables (HKCU\Environment, from which Windows builds the environment of each program the
// user starts, an elevated one too), and none but an administrator the machine's.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

// Names compare without regard to case, as Windows compares them.
class VariableTable {
public:
    void set(std::string_view name, std::string value);
    const std::string* find(std::string_view name) const;

private:
    std::map<std::string, std::string> values_;  // by the name in lower case
};

// `text` with each %NAME% that `table` holds replaced by its value, read as Windows reads it:
// a name the table does not hold stays as written, and its closing "%" may open the next
// reference ("%gone%Root%" with Root known gives "%gone" and Root's value).
std::string expand_variables(std::string_view text, const VariableTable& table);

// The table of an environment block: "NAME=value" strings, an empty one ending it. Entries
// whose name begins with "=" (a drive's current folder) are left out.
VariableTable environment_block_table(const wchar_t* block);

// The machine's own variables, as Windows gives them to every program: those of
// HKLM\System\CurrentControlSet\Control\Session Manager\Environment, and the system's folders
// from where the system keeps them (SystemRoot, windir and SystemDrive from the system itself;
// ProgramFiles, CommonProgramFiles and their 32-bit and 64-bit names from
// HKLM\Software\Microsoft\Windows\CurrentVersion; ProgramData, ALLUSERSPROFILE and PUBLIC from
// the profile list), never this process's environment nor any user's. Each expandable value
// is expanded with the machine's variables read before it, as Windows does: the system's
// folders first, then Session Manager's plain values; the system's folders stay the system's
// whatever Session Manager's list says of them. nullopt when Session Manager's environment
// cannot be read.
std::optional<VariableTable> machine_variables();

// This process's own environment.
VariableTable process_variables();

}  // namespace vorlent::platform

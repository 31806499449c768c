#pragma once
// Silent uninstall of one listed program. The page names the entry (hive label and key path);
// the command it runs is the one that entry registers, read afresh, never a text from the page.

#include "software/entry_paths.h"
#include "software/installed_programs.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

bool has_silent_switch(std::string_view arguments);
// The Windows Installer form: the token that begins with /I or /i becomes /X (the rest of it
// kept); /qn /norestart appended unless the text already asks for silence.
std::string build_msiexec_uninstall_args(std::string_view arguments);
// Any other uninstaller: "/S" added unless the text already asks for silence, as an argument
// of its own (after a quote that the text leaves open is closed).
std::string build_exe_uninstall_args(std::string_view arguments);
// Why msiexec must not run with these arguments (the removal form, in pieces as msiexec reads
// them); none when they ask only for the quiet removal of one product by its product code:
// /x or /uninstall with the code (joined to /x, or as the next piece), the quiet switches
// (/q with its levels, /quiet, /passive) and /norestart, with "/" or "-". Repair (/f…),
// logging (/l…), installs, a package path, properties and every other switch are refused.
std::optional<std::string> msiexec_removal_refusal(const std::vector<std::string>& pieces);

// What one uninstall runs. `program` is empty when the command names nothing to start.
struct UninstallLaunch {
    std::filesystem::path program;
    std::vector<std::wstring> arguments;
    std::string refusal;  // why nothing can be started, when program is empty
};

// The silent form of a registered uninstall command, its variables already expanded
// (entry_text_as_used). `probe` tells what is at a path; the
// program is read by read_uninstall_command (the one reading the broken-entry scan uses too),
// so an unquoted path with blanks runs the one file that its candidates name, none when two
// are, when that one could stand in for a missing one or when a presence cannot be checked,
// and nothing when a quote is never closed.
// The arguments are read as Windows programs read them, so a quoted argument keeps its blanks.
// msiexec, bare or by any path, runs as the system's own with the removal form of its
// arguments, and is refused when they would still install.
UninstallLaunch build_uninstall_launch(std::string_view command, const PathProbe& probe);

// Exit codes of a finished uninstall: success, and success with a restart pending.
bool is_uninstall_success_code(std::uint32_t code);

// What the uninstall knew of the entry before it ran, for the leftover scan after the entry
// is gone.
struct UninstallRecord {
    std::string name;
    std::string install_location;
    std::string icon;
};
void remember_uninstall(std::string_view hive_label, std::string_view subkey, UninstallRecord record);
std::optional<UninstallRecord> remembered_uninstall(std::string_view hive_label, std::string_view subkey);

// The listed program a reference names: one subkey directly below one of `roots`, found by
// the inventory over those roots. Throws app::CommandFailure when there is none.
InstalledProgram find_listed_program(std::span<const UninstallRoot> roots, std::string_view hive_label,
                                     std::string_view subkey);
// True when `subkey` is one component directly below the root with that label.
const UninstallRoot* root_of_entry(std::span<const UninstallRoot> roots, std::string_view hive_label,
                                   std::string_view subkey);

// The command's work: finds the entry, remembers it, runs its uninstaller hidden in C:\ and
// waits for it and everything it started. An elevated program runs the uninstaller of a
// per-user entry (which any of the user's unelevated programs could have written) with the
// token of the user's desktop shell, as those programs would; without such a shell it runs
// nothing. Throws app::CommandFailure with "Cannot start uninstaller: …" or "Uninstaller
// exited with code N".
void uninstall_program(std::span<const UninstallRoot> roots, std::string_view hive_label, std::string_view subkey);

}  // namespace vorlent::software

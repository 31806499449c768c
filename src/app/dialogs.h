#pragma once
// The native dialogs the page may ask for: open (files or a folder), save, and a message
// box. They run in the core so that a path the page later writes to is one the user chose
// here (see remember_saved_path). Each can be called from any thread: the dialog gets a
// thread of its own in a single-threaded COM apartment, with the modal loop it needs.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dot: "json", "txt"
};

struct FileDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;  // a folder, a file in a folder, or a file name
    std::vector<FileFilter> filters;
    bool multiple = false;   // open: several files
    bool directory = false;  // open: a folder instead of files
};

enum class MessageKind { Info, Warning, Error };

// The largest file read_chosen_file hands to the page.
inline constexpr std::uint64_t kLargestChosenFile = 16u << 20;

// The chosen paths (each readable once through read_chosen_file), or none when the user
// cancelled. Throws CommandFailure with the Windows error text when the dialog cannot be shown.
std::optional<std::vector<std::string>> show_open_dialog(const FileDialogOptions& options);
// The chosen path (remembered as writable for write_file), or none when cancelled.
std::optional<std::string> show_save_dialog(const FileDialogOptions& options);
void show_message_box(std::string_view title, std::string_view message, MessageKind kind);

// The page's dialog options, read from the call's keys `title`, `defaultPath`, `filters`
// (each {name, extensions}), `multiple` and `directory`; all optional.
FileDialogOptions dialog_options_from_args(const CommandArgs& args);

// Files the open dialog returned may be read by the page once each (a settings import, say).
// They are also recorded for chosen_in_open_dialog.
void remember_opened_path(std::string_view path);
// A folder the folder dialog returned, recorded for chosen_in_open_dialog.
void remember_chosen_folder(std::string_view path);
// Whether the open or folder dialog returned this path during this session (case and
// separators ignored). Unlike read_chosen_file, asking does not use the choice up: tools that
// act on chosen paths only (the shredder) may be asked again after a failure.
bool chosen_in_open_dialog(const std::filesystem::path& path);
// Reads such a file as UTF-8 text and forgets it. Throws CommandFailure ("Failed to read
// file: …") for any other path, a file that is not UTF-8 text or one too large to be a
// document the page could want.
std::string read_chosen_file(std::string_view path);

void register_dialog_commands(CommandTable& table);

}  // namespace vorlent::app

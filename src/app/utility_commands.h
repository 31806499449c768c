#pragma once
// Small file and shell services the page cannot do itself: save a text to a file the user
// chose, empty the clipboard, tell folders from files among dropped paths, show a file in
// Explorer, and open web and mail addresses.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::app {

// The form under which a path chosen in a dialog is remembered: full, backslashed and
// upper-cased, so that the spelling the page sends back need not match byte for byte.
std::wstring chosen_path_key(std::string_view path);

// Paths that write_file may write: only those the core's own save dialog returned in this
// process. The page cannot name a file of its own choosing.
void remember_saved_path(std::string_view path);
bool is_saved_path(std::string_view path);

// Creates or truncates the file and writes `content` unchanged. Throws CommandFailure
// ("Failed to write file: …") when the path is not one the user chose or the write fails.
void write_text_file(std::string_view path, std::string_view content);

// The attributes of what `path` names, links followed; none when they cannot be read.
std::optional<unsigned long> attributes_following_links(std::string_view path);

// The DroppedPath answer for each path, in order.
nlohmann::ordered_json describe_paths(const std::vector<std::string>& paths);

// Explorer's arguments for showing `path` selected: "/select," and the path with forward
// slashes turned into backslashes, each passed as its own, properly quoted argument.
std::vector<std::wstring> explorer_select_arguments(std::string_view path);

// The shell may open only web addresses (http, https) and mail and phone links, each
// followed by a word character; files, other schemes and anything else are refused.
bool is_openable_address(std::string_view address);
// Opens an address that passes is_openable_address with its default program; an elevated
// program has the user's own shell open it (platform/user_shell.h). Throws CommandFailure
// otherwise, or with "Failed to open address: " and the reason when it cannot be opened.
void open_address(std::string_view address);

void register_utility_commands(CommandTable& table);

}  // namespace vorlent::app

#pragma once
// The startup item inventory: what Windows starts at logon, from the Run and RunOnce keys,
// the disabled stores beside them, the two Startup folders and the program's own legacy
// scheduled task, each entry scored for its impact on logon.

#include <nlohmann/json.hpp>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::startup {

struct StartupItem {
    std::string id;
    std::string name;
    std::string command;
    std::string path;
    std::string location;
    std::string source;  // "registry", "folder" or "task"
    bool enabled = true;
    std::uint8_t impact_score = 0;
    std::string impact_level;

    bool operator==(const StartupItem&) const = default;
};
nlohmann::ordered_json to_json(const StartupItem& item);

// One registry store: a live Run key or a disabled key beside one. Every live store has one
// disabled store and the other way round (`counterpart`), so a value turned off can always be
// turned on again into the key it came from.
struct RegistryStore {
    std::string_view hive;      // "HKCU" or "HKLM"
    std::wstring_view subkey;
    std::string_view location;
    bool enabled;               // a live store
    std::wstring_view counterpart;
};

// The stores in the order they are listed.
std::span<const RegistryStore> registry_stores();
// The store of exactly this hive text and subkey, or none.
const RegistryStore* find_registry_store(std::string_view hive, std::string_view subkey);

// The disabling suffix of a Startup-folder file.
inline constexpr std::wstring_view kDisabledSuffix = L".vorlent-off";
inline constexpr std::string_view kLegacyTaskId = "task:Vorlent\\Autostart";

std::string decode_registry_string(std::string_view raw);
// The executable of a command line: the quoted part, else the first blank-separated token.
std::string command_executable_path(std::string_view command);
// The command shown for a registry value: its text, or the type's name for other types.
std::string registry_command_text(DWORD type, std::string_view raw);

// A file name without every trailing disabling suffix; true in `disabled` when it had one.
std::wstring strip_disabled_suffix(std::wstring_view file_name, bool& disabled);
// desktop.ini and thumbs.db (ASCII case ignored) are never listed.
bool is_ignored_folder_file(std::wstring_view file_name);

// The lower-cased name, path and command joined by blanks: what the word tests look at.
std::string item_haystack(const StartupItem& item);
// Fills impact_score and impact_level from the other fields.
void startup_item_impact(StartupItem& item);
// Highest score first, then the lower-cased name; equal keys keep their order.
void sort_startup_items(std::vector<StartupItem>& items);

// Registry values and folder files, before the own-executable filter and the task.
std::vector<StartupItem> collect_registry_items(HKEY user_hive, HKEY machine_hive);
std::vector<StartupItem> collect_folder_items(const std::optional<std::filesystem::path>& user_folder,
                                              const std::optional<std::filesystem::path>& common_folder);

// The whole inventory, scored and sorted; never fails.
std::vector<StartupItem> list_startup_items();

}  // namespace vorlent::startup

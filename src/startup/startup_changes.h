#pragma once
// Turning startup entries off and on, and adding a program to the user's Run key.
//
// Ids come from the page, so only what the inventory itself produces is accepted: a value of
// one of the listed registry stores, a file directly inside one of the two Startup folders,
// or the legacy task. A registry value moves, type and bytes unchanged, between its live key
// and the disabled key beside it; a Startup-folder file is renamed with or without the
// ".vorlent-off" suffix. A move or rename never replaces an entry that is already there.

#include "startup/startup_items.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorlent::startup {

inline constexpr std::string_view kInvalidId = "Invalid startup item id";
inline constexpr std::string_view kUnknownType = "Unknown startup item type";
inline constexpr std::string_view kFileNotFound = "Startup file not found";
inline constexpr std::string_view kNameTaken = "A startup entry with this name already exists";

// None on success, else the failure text.
using ChangeFailure = std::optional<std::string>;

struct RegistryEntryRef {
    const RegistryStore* store = nullptr;
    std::string value_name;
};
struct FolderEntryRef {
    std::filesystem::path file;
};
struct LegacyTaskRef {};
using StartupEntryRef = std::variant<RegistryEntryRef, FolderEntryRef, LegacyTaskRef>;

struct ParsedId {
    std::optional<StartupEntryRef> entry;
    std::string failure;  // when entry is empty
};
// Checks an id against the stores and folders in force; reads nothing but, for a folder id,
// the file's attributes.
ParsedId parse_startup_item_id(std::string_view id);

ChangeFailure apply_startup_item_enabled(std::string_view id, bool enabled);
ChangeFailure move_registry_value(std::string_view hive, std::wstring_view source_subkey,
                                  std::wstring_view target_subkey, const std::wstring& value_name);
ChangeFailure add_startup_entry(std::string_view name, std::string_view exe_path);

}  // namespace vorlent::startup

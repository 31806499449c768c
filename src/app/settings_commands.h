#pragma once
// The page's door to the preferences: read all or one, change one, switch the language and
// the close behaviour, and move the whole record out and in as text. Every change is saved
// before the command answers, under the lock of PreferencesState.

#include "app/command_table.h"
#include "app/preferences.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vorlent::app {

// The PreferencesView answer: the record with camelCase keys in field order.
nlohmann::ordered_json preferences_view(const AppPreferences& prefs);

// Stores `value` into the field named by `key` with the fall-back for a value of another
// JSON type. False when `key` is not one of the nine settable keys (nothing changes).
bool apply_preference(AppPreferences& prefs, std::string_view key, const nlohmann::ordered_json& value);

// Only these two languages may be chosen from the page.
bool is_supported_ui_language(std::string_view lang);

void register_settings_commands(CommandTable& table);

}  // namespace vorlent::app

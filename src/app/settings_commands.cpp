/*
 * Carries the page's settings commands from CommandArgs to the shared PreferencesState and back.
 * Readers take the state's lock just long enough to copy or convert what they need. Writers check
 * what they can before locking, change the record in memory, then save it within the same hold of
 * the lock, so no other command here can slip between a change and its save. Refusals and failed
 * saves leave as CommandFailure, and the page's view of the record is built apart from the text
 * that goes to disk.
 */
#include "app/settings_commands.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace vorlent::app {

using json = nlohmann::ordered_json;

namespace {

// Saves under the caller's lock; the save's own text goes to the page unchanged.
void save_or_fail(const AppPreferences& prefs) {
    // Call this with state.mutex held. A throw unwinds through the caller's lock_guard, which
    // releases the mutex.
    try {
        save_preferences(prefs);
    } catch (const std::exception& e) {
        throw CommandFailure(e.what());
    }
}

// Booleans keep a boolean value and take a fixed fall-back for anything else.
struct BooleanKey {
    std::string_view key;
    bool AppPreferences::*field;
    bool fallback;
};

// These fall-backs are not the defaults of AppPreferences: close_to_tray starts as true in a fresh
// record but falls back to false here, so the column cannot be derived from the struct.
constexpr BooleanKey kBooleanKeys[] = {
    {"close_to_tray", &AppPreferences::close_to_tray, false},
    {"auto_scan", &AppPreferences::auto_scan, false},
    {"confirm_clean", &AppPreferences::confirm_clean, true},
    {"clean_cookies", &AppPreferences::clean_cookies, false},
    {"clean_history", &AppPreferences::clean_history, false},
    {"clean_logs", &AppPreferences::clean_logs, true},
    {"schedule_enabled", &AppPreferences::schedule_enabled, false},
    {"create_restore_point", &AppPreferences::create_restore_point, false},
};

constexpr std::uint32_t kIntervalFallback = 7;

// 12 gives 12, while -1, 2.5 and "12" as a string all give 7. A larger value wraps: 4294967297
// becomes 1.
std::uint32_t interval_from(const json& value) {
    if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());  // low 32 bits
    // is_number_integer is also true for unsigned values, so the unsigned test has to come first;
    // what arrives here is held as signed and may be negative.
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
    }
    return kIntervalFallback;
}

json get_all_preferences(const CommandArgs&, CommandContext& ctx) {
    auto& state = ctx.state<PreferencesState>("state");
    // Copied under the lock so that the JSON is built after its release.
    AppPreferences copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.prefs;
    }
    return preferences_view(copy);
}

json set_preference(const CommandArgs& args, CommandContext& ctx) {
    std::string key = args.text("key");
    json value = args.any("value");
    auto& state = ctx.state<PreferencesState>("state");
    std::lock_guard lock(state.mutex);
    // An unknown key throws before anything is changed or saved.
    if (!apply_preference(state.prefs, key, value)) throw CommandFailure("Unknown preference key: " + key);
    save_or_fail(state.prefs);
    return nullptr;
}

json get_ui_language(const CommandArgs&, CommandContext& ctx) {
    auto& state = ctx.state<PreferencesState>("state");
    std::lock_guard lock(state.mutex);
    // The returned JSON is built before the guard is destroyed, so the string is still read under
    // the lock.
    return state.prefs.ui_language;
}

json set_ui_language(const CommandArgs& args, CommandContext& ctx) {
    std::string lang = args.text("lang");
    AppHandle& app = ctx.app();
    auto& state = ctx.state<PreferencesState>("state");
    // Tested before the lock is taken, so a refused language leaves both record and file
    // untouched.
    if (!is_supported_ui_language(lang)) throw CommandFailure("Unsupported language");
    {
        std::lock_guard lock(state.mutex);
        state.prefs.ui_language = lang;
        save_or_fail(state.prefs);
    }
    // The host rebuilds the tray labels from the stored language, which it reads under the
    // preferences lock; so the lock is released first. A host that cannot rebuild the menu
    // reports it by throwing.
    try {
        // The language is already saved here: if the rebuild throws, the command fails but the new
        // language stays.
        app.refresh_tray_menu();
    } catch (const std::exception& e) {
        throw CommandFailure(e.what());
    }
    return nullptr;
}

json get_close_to_tray(const CommandArgs&, CommandContext& ctx) {
    auto& state = ctx.state<PreferencesState>("state");
    std::lock_guard lock(state.mutex);
    return state.prefs.close_to_tray;
}

json set_close_to_tray(const CommandArgs& args, CommandContext& ctx) {
    bool enabled = args.boolean("enabled");
    auto& state = ctx.state<PreferencesState>("state");
    std::lock_guard lock(state.mutex);
    state.prefs.close_to_tray = enabled;
    save_or_fail(state.prefs);
    return nullptr;
}

json export_settings(const CommandArgs&, CommandContext& ctx) {
    auto& state = ctx.state<PreferencesState>("state");
    AppPreferences copy;
    {
        std::lock_guard lock(state.mutex);
        copy = state.prefs;
    }
    try {
        return preferences_to_text(copy);
    } catch (const std::exception& e) {
        throw CommandFailure(e.what());
    }
}

json import_settings(const CommandArgs& args, CommandContext& ctx) {
    std::string text = args.text("json");
    auto& state = ctx.state<PreferencesState>("state");
    std::string fault;
    // Parsed into a separate record before locking, so faulty text changes nothing and the lock is
    // not held during parsing.
    auto imported = parse_preferences(text, &fault);
    if (!imported) throw CommandFailure("Invalid settings file: " + fault);
    std::lock_guard lock(state.mutex);
    // Replaces the whole record instead of merging, schedule_last_run_ms included.
    state.prefs = std::move(*imported);
    save_or_fail(state.prefs);
    return nullptr;
}

}  // namespace

json preferences_view(const AppPreferences& prefs) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // answer.
    json view = json::object();
    view["closeToTray"] = prefs.close_to_tray;
    view["uiLanguage"] = prefs.ui_language;
    view["autoScan"] = prefs.auto_scan;
    view["confirmClean"] = prefs.confirm_clean;
    view["cleanCookies"] = prefs.clean_cookies;
    view["cleanHistory"] = prefs.clean_history;
    view["cleanLogs"] = prefs.clean_logs;
    view["scheduleEnabled"] = prefs.schedule_enabled;
    view["scheduleIntervalHours"] = prefs.schedule_interval_hours;
    view["scheduleLastRunMs"] = prefs.schedule_last_run_ms;
    view["createRestorePoint"] = prefs.create_restore_point;
    return view;
}

bool apply_preference(AppPreferences& prefs, std::string_view key, const json& value) {
    for (const auto& entry : kBooleanKeys) {
        if (entry.key == key) {
            // A wrong type still counts as success: "no" for confirm_clean stores true, and 1 for
            // clean_cookies stores false.
            prefs.*entry.field = value.is_boolean() ? value.get<bool>() : entry.fallback;
            return true;
        }
    }
    if (key == "schedule_interval_hours") {
        prefs.schedule_interval_hours = interval_from(value);
        return true;
    }
    // ui_language and schedule_last_run_ms also end here, as neither can be set by key.
    return false;
}

bool is_supported_ui_language(std::string_view lang) { return lang == "en" || lang == "zh"; }

void register_settings_commands(CommandTable& table) {
    // Parameter names match the strings the handlers ask for, so rename both together.
    const CommandParam prefs = param::state<PreferencesState>("state");
    table.add({"get_all_preferences", CommandMode::Sync, {prefs}, get_all_preferences});
    table.add({"set_preference", CommandMode::Sync, {param::text("key"), param::any("value"), prefs}, set_preference});
    table.add({"get_ui_language", CommandMode::Sync, {prefs}, get_ui_language});
    table.add({"set_ui_language", CommandMode::Sync, {param::text("lang"), prefs}, set_ui_language});
    table.add({"get_close_to_tray", CommandMode::Inline, {prefs}, get_close_to_tray});
    table.add({"set_close_to_tray", CommandMode::Sync, {param::boolean("enabled"), prefs}, set_close_to_tray});
    table.add({"export_settings", CommandMode::Sync, {prefs}, export_settings});
    table.add({"import_settings", CommandMode::Sync, {param::text("json"), prefs}, import_settings});
}

}  // namespace vorlent::app

/*
 * Builds the inventory of startup entries and supplies the parsing, scoring and store lookup that
 * switching relies on. Registry values and folder files are collected separately, then merged;
 * entries of this program are dropped, the legacy task is added, and the list is scored and
 * sorted, in that order. One fixed store table drives both the collection and the check of
 * registry ids, so the two agree on which keys count. Keys and folders that cannot be opened are
 * passed over instead of failing the list.
 */
#include "startup/startup_items.h"

#include "platform/text.h"
#include "startup/launch_at_login.h"
#include "startup/registry_values.h"
#include "startup/startup_places.h"
#include "startup/startup_text.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace vorlent::startup {

using json = nlohmann::ordered_json;

namespace {

// These texts end up inside item ids and are matched again character for character, case included,
// so a change here also changes which ids are accepted.
constexpr std::wstring_view kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::wstring_view kRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr std::wstring_view kRunWow64 = L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::wstring_view kRunDisabled = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";
constexpr std::wstring_view kRunOnceDisabled = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce_Disabled";
constexpr std::wstring_view kRunWow64Disabled =
    L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";

// The disabled stores of RunOnce and 32-bit values are listed too, so that what was turned
// off can be seen and turned on again.
constexpr std::array<RegistryStore, 10> kStores{{
    {"HKCU", kRun, "user_run", true, kRunDisabled},
    {"HKLM", kRun, "system_run", true, kRunDisabled},
    {"HKCU", kRunOnce, "user_run_once", true, kRunOnceDisabled},
    {"HKLM", kRunOnce, "system_run_once", true, kRunOnceDisabled},
    {"HKLM", kRunWow64, "system_run_wow64", true, kRunWow64Disabled},
    {"HKCU", kRunDisabled, "user_disabled", false, kRun},
    {"HKLM", kRunDisabled, "system_disabled", false, kRun},
    {"HKCU", kRunOnceDisabled, "user_run_once_disabled", false, kRunOnce},
    {"HKLM", kRunOnceDisabled, "system_run_once_disabled", false, kRunOnce},
    {"HKLM", kRunWow64Disabled, "system_run_wow64_disabled", false, kRunWow64},
}};

std::string type_name(DWORD type) {
    switch (type) {
        case REG_NONE: return "REG_NONE";
        case REG_BINARY: return "REG_BINARY";
        case REG_DWORD: return "REG_DWORD";
        case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
        case REG_LINK: return "REG_LINK";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        case REG_RESOURCE_LIST: return "REG_RESOURCE_LIST";
        case REG_FULL_RESOURCE_DESCRIPTOR: return "REG_FULL_RESOURCE_DESCRIPTOR";
        case REG_RESOURCE_REQUIREMENTS_LIST: return "REG_RESOURCE_REQUIREMENTS_LIST";
        case REG_QWORD: return "REG_QWORD";
        default: return "REG_NONE";
    }
}

// Finds substrings, not whole words, and heeds case: the words are written in lower case and need
// a lower-cased haystack.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return haystack.find(word) != std::string_view::npos; });
}

// The value name goes last because it may hold colons; parse_registry_id splits at the first two
// only.
std::string registry_id(const RegistryStore& store, const std::wstring& value_name) {
    return "registry:" + std::string(store.hive) + ":" + platform::narrow(store.subkey) + ":" + platform::narrow(value_name);
}

}  // namespace

json to_json(const StartupItem& item) {
    json out = json::object();
    out["id"] = item.id;
    out["name"] = item.name;
    out["command"] = item.command;
    out["path"] = item.path;
    out["location"] = item.location;
    out["source"] = item.source;
    out["enabled"] = item.enabled;
    out["impactScore"] = item.impact_score;
    out["impactLevel"] = item.impact_level;
    return out;
}

std::span<const RegistryStore> registry_stores() { return kStores; }

// The pointer leads into the static table, so a RegistryEntryRef can keep it for as long as the
// program runs.
const RegistryStore* find_registry_store(std::string_view hive, std::string_view subkey) {
    const std::wstring wide = platform::widen(subkey);
    for (const RegistryStore& store : kStores)
        if (store.hive == hive && store.subkey == wide) return &store;
    return nullptr;
}

std::string decode_registry_string(std::string_view raw) {
    if (raw.empty()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
    // An odd size is tested first, so byte(1) is read only when at least two bytes are there. The
    // bytes 41 00 42 00 are taken as UTF-16 and give AB; 41 42 has a non-zero second byte and is
    // taken as 8-bit text, also AB.
    const bool eight_bit = raw.size() % 2 != 0 || byte(1) != 0 || (byte(0) == 0 && byte(1) == 0);
    if (eight_bit) {
        std::string text = platform::narrow(platform::widen(raw));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    std::wstring units;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        // Low byte first: 41 00 becomes 0x0041. Text ends at the first zero unit here, whereas the
        // 8-bit branch drops zeros only from the end.
        const wchar_t unit = static_cast<wchar_t>(byte(i) | (byte(i + 1) << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    return platform::narrow(units);
}

std::string command_executable_path(std::string_view command) {
    const std::wstring text = trim_white_space(platform::widen(command));
    if (text.empty()) return {};
    // The line "C:\My Apps\a.exe" --tray gives C:\My Apps\a.exe. Without a closing quote the blank
    // rule below applies and the opening quote stays in the result.
    if (text.front() == L'"') {
        const auto closing = text.find(L'"', 1);
        if (closing != std::wstring::npos) return platform::narrow(text.substr(1, closing - 1));
    }
    std::size_t end = 0;
    while (end < text.size() && !is_white_space(text[end])) ++end;
    return platform::narrow(text.substr(0, end));
}

std::string registry_command_text(DWORD type, std::string_view raw) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) return decode_registry_string(raw);
    return type_name(type);
}

std::wstring strip_disabled_suffix(std::wstring_view file_name, bool& disabled) {
    disabled = false;
    std::wstring_view name = file_name;
    // Repeats until no suffix is left, so a.lnk.vorlent-off.vorlent-off gives a.lnk, and a name
    // that is nothing but the suffix gives an empty text. The size test keeps the subtraction from
    // wrapping round.
    while (name.size() >= kDisabledSuffix.size() && name.substr(name.size() - kDisabledSuffix.size()) == kDisabledSuffix) {
        name.remove_suffix(kDisabledSuffix.size());
        disabled = true;
    }
    return std::wstring(name);
}

bool is_ignored_folder_file(std::wstring_view file_name) {
    const std::wstring lower = platform::ascii_lower(file_name);
    return lower == L"desktop.ini" || lower == L"thumbs.db";
}

std::string item_haystack(const StartupItem& item) {
    return unicode_lower(item.name) + " " + unicode_lower(item.path) + " " + unicode_lower(item.command);
}

// Starts from a base of 25 or 15 and adds 35, 10 and 5 for the tests that hold, so the score stays
// between 15 and 75 and fits the 8-bit field. A steam entry with base 25 in user_run gets 25 + 35
// = 60, medium; in system_run it gets 70, high.
void startup_item_impact(StartupItem& item) {
    const std::string name = unicode_lower(item.name);
    const std::string haystack = item_haystack(item);
    int score = 25;
    if (contains_any(haystack, {"microsoft", "windows", "securityhealth", "explorer"}) || name == "vorlent") score = 15;
    if (contains_any(haystack, {"steam", "epicgames", "origin", "discord", "spotify", "teams", "onedrive", "adobe",
                                "itunes", "ccleaner", "updater", "update", "launcher", "qq", "wechat", "dingtalk"}))
        score += 35;
    if (item.location.find("system") != std::string::npos || item.location.find("common") != std::string::npos)
        score += 10;
    if (item.source == "folder") score += 5;
    item.impact_score = static_cast<std::uint8_t>(score);
    // Without a match in the second word list the most is 25 + 10 + 5 = 40, still low; with one
    // the least is 15 + 35 = 50. Medium and high therefore both depend on that list, and high also
    // needs base 25 and a system or common location.
    item.impact_level = score <= 44 ? "low" : score <= 69 ? "medium" : "high";
}

void sort_startup_items(std::vector<StartupItem>& items) {
    std::vector<std::pair<std::string, StartupItem>> keyed;
    keyed.reserve(items.size());
    // The key is computed before the pair takes the item over, so the name is still intact;
    // keeping it also spares lower-casing in each comparison.
    for (auto& item : items) keyed.emplace_back(unicode_lower(item.name), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.impact_score != b.second.impact_score) return a.second.impact_score > b.second.impact_score;
        return a.first < b.first;
    });
    items.clear();
    for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

std::vector<StartupItem> collect_registry_items(HKEY user_hive, HKEY machine_hive) {
    std::vector<StartupItem> items;
    for (const RegistryStore& store : kStores) {
        const HKEY root = store.hive == "HKLM" ? machine_hive : user_hive;
        auto key = open_key(root, std::wstring(store.subkey), KEY_READ);
        // A key that cannot be opened is skipped; a disabled key, for one, may not exist until a
        // value is first moved there.
        if (!key.value) continue;
        for (const RawValue& value : enumerate_values(key.value->get())) {
            StartupItem item;
            item.id = registry_id(store, value.name);
            item.name = platform::narrow(value.name);
            item.command = registry_command_text(value.type, value.bytes);
            item.path = command_executable_path(item.command);
            item.location = std::string(store.location);
            item.source = "registry";
            // The state comes from the key, not from the value itself, so moving a value changes
            // both its state and its id.
            item.enabled = store.enabled;
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::vector<StartupItem> collect_folder_items(const std::optional<std::filesystem::path>& user_folder,
                                              const std::optional<std::filesystem::path>& common_folder) {
    std::vector<StartupItem> items;
    const std::pair<const std::optional<std::filesystem::path>*, std::string_view> folders[] = {
        {&user_folder, "user_startup_folder"}, {&common_folder, "common_startup_folder"}};
    for (const auto& [folder, location] : folders) {
        if (!*folder) continue;
        std::error_code ec;
        std::filesystem::directory_iterator it(**folder, ec);
        if (ec) continue;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            // A read error midway ends this folder's listing but keeps the files found so far.
            if (ec) break;
            std::error_code status_ec;
            const auto status = it->status(status_ec);
            if (status_ec || std::filesystem::is_directory(status)) continue;
            const std::wstring file_name = it->path().filename().wstring();
            if (file_name.empty() || is_ignored_folder_file(file_name)) continue;
            bool disabled = false;
            const std::wstring name = strip_disabled_suffix(file_name, disabled);
            StartupItem item;
            const std::string full = platform::path_to_utf8(it->path());
            // The id holds the real path with its suffix, which the rename needs, while the name
            // is shown without it. Turning a file on or off thus gives it a new id.
            item.id = "folder:" + full;
            item.name = platform::narrow(name);
            item.command = full;
            item.path = full;
            item.location = std::string(location);
            item.source = "folder";
            item.enabled = !disabled;
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::vector<StartupItem> list_startup_items() {
    const StartupPlaces places = startup_places();
    std::vector<StartupItem> items = collect_registry_items(places.user_hive, places.machine_hive);
    std::vector<StartupItem> files = collect_folder_items(places.user_startup_folder, places.common_startup_folder);
    items.insert(items.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));

    // Has to run before the task is added: the task's path is this program's own and would be
    // removed as well.
    std::erase_if(items, [](const StartupItem& item) { return is_own_executable(item.path); });

    if (legacy_task_exists()) {
        if (auto exe = current_exe_path(); exe.value) {
            StartupItem task;
            task.id = std::string(kLegacyTaskId);
            task.name = "Vorlent";
            task.command = autostart_command_line(*exe.value);
            task.path = platform::path_to_utf8(*exe.value);
            task.location = "task_elevated";
            task.source = "task";
            task.enabled = true;
            items.push_back(std::move(task));
        }
    }
    // Scoring must precede sorting, which compares impact_score.
    for (auto& item : items) startup_item_impact(item);
    sort_startup_items(items);
    return items;
}

}  // namespace vorlent::startup

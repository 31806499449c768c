/*
 * Resolves the id text of a startup item to a registry value, a Startup-folder file or the legacy
 * task, and turns that entry on or off. Parsing yields a variant, and the apply step picks the
 * mechanism from the alternative it holds. A second entry point checks a name and a program path
 * and writes a new Run value. Hives and folders are fetched from startup_places() when an
 * operation needs them, and failures travel back as text.
 */
#include "startup/startup_changes.h"

#include "platform/error_text.h"
#include "platform/text.h"
#include "startup/launch_at_login.h"
#include "startup/registry_values.h"
#include "startup/startup_places.h"
#include "startup/startup_text.h"

#include <windows.h>

#include <system_error>

namespace vorlent::startup {

namespace fs = std::filesystem;

namespace {

constexpr REGSAM kChangeAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

bool is_control(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::wstring_view text) {
    for (wchar_t c : text)
        if (is_control(c)) return true;
    return false;
}

// Compares the text alone after collapsing "." and "..", ignoring case as Windows paths do:
// C:\A\.\B equals c:\a\b. Nothing is looked up on disk, so a short name or a link to the same
// folder counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
    const std::wstring x = a.lexically_normal().wstring();
    const std::wstring y = b.lexically_normal().wstring();
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

// "C:\…" or "C:/…": a full path on a drive; no \\?\, no UNC, no relative or drive-relative form.
bool is_drive_path(std::wstring_view text) {
    return text.size() >= 3 && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
           text[1] == L':' && (text[2] == L'\\' || text[2] == L'/');
}

bool has_dot_dot(const fs::path& path) {
    for (const auto& part : path)
        if (part == L"..") return true;
    return false;
}

std::string page_text(const fs::path& path) { return platform::path_to_utf8(path); }

// Every text other than "HKLM" selects the user hive, so the hive has to be checked against the
// store table before it gets here.
HKEY hive_root(std::string_view hive, const StartupPlaces& places) {
    return hive == "HKLM" ? places.machine_hive : places.user_hive;
}

ParsedId invalid() { return {std::nullopt, std::string(kInvalidId)}; }

// Splits at the first two colons only, which lets the value name hold colons itself:
// HKCU:Software\X:a:b is cut into HKCU, Software\X and a:b. Whether the value exists is left for
// the later read to find out.
ParsedId parse_registry_id(std::string_view rest) {
    const auto first = rest.find(':');
    if (first == std::string_view::npos) return invalid();
    const auto second = rest.find(':', first + 1);
    if (second == std::string_view::npos) return invalid();
    const RegistryStore* store = find_registry_store(rest.substr(0, first), rest.substr(first + 1, second - first - 1));
    if (store == nullptr) return invalid();
    return {RegistryEntryRef{store, std::string(rest.substr(second + 1))}, {}};
}

ParsedId parse_folder_id(std::string_view rest) {
    const std::wstring text = platform::widen(rest);
    if (!is_drive_path(text) || has_control(text)) return invalid();
    // Normalising comes before the folder test so that ".." cannot hide the real parent:
    // C:\S\sub\..\a.lnk is judged as C:\S\a.lnk.
    const fs::path file = fs::path(text).lexically_normal();
    const std::wstring name = file.filename().wstring();
    // The name is empty when the path ends in a slash. A colon after the file name would address
    // an NTFS alternate stream rather than the file.
    if (name.empty() || name == L"." || name == L".." || name.find(L':') != std::wstring::npos) return invalid();
    const StartupPlaces places = startup_places();
    // Only the direct parent counts, so a file in a subfolder is refused, and a folder that is
    // unset matches nothing.
    const bool in_a_startup_folder = (places.user_startup_folder && same_folder(file.parent_path(), *places.user_startup_folder)) ||
                                     (places.common_startup_folder && same_folder(file.parent_path(), *places.common_startup_folder));
    if (!in_a_startup_folder) return invalid();
    // Asked after the folder test, so a path outside the Startup folders is refused without being
    // looked up. The call describes a link itself, not its target, which is how the reparse test
    // below can see it.
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {std::nullopt, std::string(kFileNotFound)};
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return invalid();
    return {FolderEntryRef{file}, {}};
}

ChangeFailure rename_in_folder(const fs::path& file, const std::wstring& new_name) {
    // Stripping a file named just .vorlent-off leaves nothing, and joining an empty name would
    // make the folder itself the target.
    if (new_name.empty()) return std::string(kInvalidId);
    const fs::path target = file.parent_path() / new_name;
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return std::string(kNameTaken);
    // No replace flag: a file that appeared meanwhile is not overwritten either.
    if (!MoveFileExW(file.c_str(), target.c_str(), 0)) {
        const DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return std::string(kNameTaken);
        return platform::io_error_text(code);
    }
    return std::nullopt;
}

ChangeFailure apply_to_registry(const RegistryEntryRef& entry, bool enabled) {
    const StartupPlaces places = startup_places();
    const std::wstring value_name = platform::widen(entry.value_name);
    // An entry that runs this program is launch at login itself.
    if (auto text = read_text_value(hive_root(entry.store->hive, places), std::wstring(entry.store->subkey), value_name);
        text && is_own_executable(command_executable_path(*text)))
        return write_launch_at_startup(enabled);
    // The store an entry sits in is its state, so a request for the state it already has succeeds
    // without a write.
    if (entry.store->enabled == enabled) return std::nullopt;
    return move_registry_value(entry.store->hive, entry.store->subkey, entry.store->counterpart, value_name);
}

ChangeFailure apply_to_folder_file(const FolderEntryRef& entry, bool enabled) {
    const std::wstring file_name = entry.file.filename().wstring();
    bool disabled = false;
    const std::wstring bare = strip_disabled_suffix(file_name, disabled);
    // Turning on removes all the suffixes in one rename, a.lnk.vorlent-off.vorlent-off becoming
    // a.lnk; turning off adds one only if there is none. A file already in the wanted state is
    // left alone.
    if (enabled) return disabled ? rename_in_folder(entry.file, bare) : std::nullopt;
    return disabled ? std::nullopt : rename_in_folder(entry.file, file_name + std::wstring(kDisabledSuffix));
}

}  // namespace

ParsedId parse_startup_item_id(std::string_view id) {
    if (id.starts_with("task:")) {
        if (id == kLegacyTaskId) return {LegacyTaskRef{}, {}};
        return invalid();
    }
    if (id.starts_with("registry:")) return parse_registry_id(id.substr(9));
    if (id.starts_with("folder:")) return parse_folder_id(id.substr(7));
    return {std::nullopt, std::string(kUnknownType)};
}

ChangeFailure apply_startup_item_enabled(std::string_view id, bool enabled) {
    ParsedId parsed = parse_startup_item_id(id);
    if (!parsed.entry) return parsed.failure;
    if (std::holds_alternative<LegacyTaskRef>(*parsed.entry)) return write_launch_at_startup(enabled);
    if (const auto* entry = std::get_if<RegistryEntryRef>(&*parsed.entry)) return apply_to_registry(*entry, enabled);
    return apply_to_folder_file(std::get<FolderEntryRef>(*parsed.entry), enabled);
}

// Copies first and deletes last, so a failure on the way leaves the value in its old key.
ChangeFailure move_registry_value(std::string_view hive, std::wstring_view source_subkey,
                                  std::wstring_view target_subkey, const std::wstring& value_name) {
    const StartupPlaces places = startup_places();
    if (hive == "HKLM" && places.machine_write_error) return platform::io_error_text(*places.machine_write_error);
    const HKEY root = hive_root(hive, places);

    auto source = open_key(root, std::wstring(source_subkey), kChangeAccess);
    if (!source.value) return source.failure;
    auto value = read_value(source.value->get(), value_name);
    if (!value.value) return value.failure;
    // Moving a value onto its own key must end here: further on it would be found in the target
    // and reported as a taken name. The read above has already shown that it exists.
    if (source_subkey == target_subkey) return std::nullopt;

    auto target = open_or_create_key(root, std::wstring(target_subkey), kChangeAccess);
    if (!target.value) return target.failure;
    if (value_exists(target.value->get(), value_name)) return std::string(kNameTaken);
    if (auto failure = write_value(target.value->get(), *value.value)) return failure;
    if (auto failure = delete_value(source.value->get(), value_name)) {
        // Keep the value in one place only: its old one.
        (void)delete_value(target.value->get(), value_name);
        return failure;
    }
    return std::nullopt;
}

ChangeFailure add_startup_entry(std::string_view name_text, std::string_view exe_text) {
    const std::wstring name = trim_white_space(platform::widen(name_text));
    if (name.empty()) return std::string("Startup name is required");
    if (name.find_first_of(L"\\/") != std::wstring::npos) return std::string("Startup name cannot contain slashes");
    if (has_control(name)) return std::string("Startup name cannot contain control characters");

    std::wstring path_text = trim_white_space(platform::widen(exe_text));
    while (!path_text.empty() && path_text.front() == L'"') path_text.erase(0, 1);
    while (!path_text.empty() && path_text.back() == L'"') path_text.pop_back();
    if (!is_drive_path(path_text) || has_control(path_text) || has_dot_dot(fs::path(path_text)))
        return std::string("Startup program must be a full path that starts with a drive letter");
    const fs::path exe(path_text);
    const DWORD attributes = GetFileAttributesW(exe.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::string("Executable file not found");
    if (!platform::iequals_ascii(platform::path_to_utf8(exe.extension()), ".exe"))
        return std::string("Startup program must be an .exe file");

    // Runs ahead of the reserved-name test, so adding this program under any valid name switches
    // launch at login on, and the given name is not used.
    if (is_own_executable(page_text(exe))) return write_launch_at_startup(true);
    // The tray upgrade rewrites the value named Vorlent, whatever it holds.
    if (unicode_lower(platform::narrow(name)) == "vorlent") return std::string("Startup name is reserved for Vorlent");

    const std::string exe_utf8 = page_text(exe);
    // A blank would end the program part of an unquoted command line, so C:\My Apps\a.exe is
    // stored inside quotes and C:\Apps\a.exe as it is.
    const std::wstring data = platform::widen(exe_utf8.find(' ') != std::string::npos ? "\"" + exe_utf8 + "\"" : exe_utf8);
    auto run = open_key(startup_places().user_hive, std::wstring(kRunKey), kChangeAccess);
    if (!run.value) return run.failure;
    if (value_exists(run.value->get(), name)) return std::string(kNameTaken);
    return write_value(run.value->get(), text_value(name, data));
}

}  // namespace vorlent::startup

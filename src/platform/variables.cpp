#include "platform/variables.h"

#include "platform/handles.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace vorlent::platform {

void VariableTable::set(std::string_view name, std::string value) { values_[unicode_lower(name)] = std::move(value); }

const std::string* VariableTable::find(std::string_view name) const {
    const auto found = values_.find(unicode_lower(name));
    return found == values_.end() ? nullptr : &found->second;
}

std::string expand_variables(std::string_view text, const VariableTable& table) {
    std::string expanded;
    expanded.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('%', at);
        if (open == std::string_view::npos) break;
        expanded.append(text.substr(at, open - at));
        const std::size_t close = text.find('%', open + 1);
        const std::string* value =
            close == std::string_view::npos ? nullptr : table.find(text.substr(open + 1, close - open - 1));
        if (value == nullptr) {
            // Not a reference: the "%" is text, and the next one may open a reference.
            expanded.push_back('%');
            at = open + 1;
            continue;
        }
        expanded.append(*value);
        at = close + 1;
    }
    if (at < text.size()) expanded.append(text.substr(at));
    return expanded;
}

VariableTable environment_block_table(const wchar_t* block) {
    VariableTable table;
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const std::size_t equals = text.find(L'=', 1);
        if (text.front() == L'=' || equals == std::wstring_view::npos) continue;
        table.set(narrow(text.substr(0, equals)), narrow(text.substr(equals + 1)));
    }
    return table;
}

namespace {

// One string value of a key: its name, its text and whether Windows expands it.
struct StringValue {
    std::string name;
    std::string text;
    bool expandable = false;
};

std::optional<StringValue> string_value_from(const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
    if (!wide.empty()) std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    return StringValue{narrow(name), narrow(wide), type == REG_EXPAND_SZ};
}

// Every string value of a key in the order the registry gives them; nullopt when the key
// cannot be opened or read.
std::optional<std::vector<StringValue>> string_values(HKEY hive, const wchar_t* path) {
    UniqueRegKey key;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return std::nullopt;
    std::vector<StringValue> values;
    DWORD index = 0;
    // A value that grows between the sizes' query and its read is asked for again, a few times.
    for (int regrown = 0; regrown < 4;) {
        DWORD longest_name = 0, largest_data = 0;
        if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest_name,
                             &largest_data, nullptr, nullptr) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring name(longest_name + 1, L'\0');
        std::vector<BYTE> data(largest_data);
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &name_size, nullptr, &type,
                                             data.empty() ? nullptr : data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) return values;
        if (status == ERROR_MORE_DATA) {
            ++regrown;
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        name.resize(name_size);
        data.resize(data_size);
        if (auto value = string_value_from(name, type, data)) values.push_back(std::move(*value));
        ++index;
        regrown = 0;
    }
    return std::nullopt;
}

std::optional<StringValue> string_value(HKEY hive, const wchar_t* path, const wchar_t* name) {
    UniqueRegKey key;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return std::nullopt;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = REG_NONE, size = 0;
        if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        std::vector<BYTE> data(size);
        const LSTATUS status =
            RegQueryValueExW(key.get(), name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        data.resize(size);
        return string_value_from(name, type, data);
    }
    return std::nullopt;
}

void set_value(VariableTable& table, std::string_view name, const StringValue& value) {
    table.set(name, value.expandable ? expand_variables(value.text, table) : value.text);
}

}  // namespace

std::optional<VariableTable> machine_variables() {
    const auto session = string_values(
        HKEY_LOCAL_MACHINE, LR"(System\CurrentControlSet\Control\Session Manager\Environment)");
    if (!session) return std::nullopt;

    VariableTable table;
    // The system's own folder, from the system rather than from any environment.
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    const std::string system_root = length > 0 && length < MAX_PATH ? narrow(std::wstring_view(windows, length)) : "";
    const auto set_system_folders = [&] {
        if (system_root.empty()) return;
        table.set("SystemRoot", system_root);
        table.set("windir", system_root);
        if (system_root.size() >= 2 && system_root[1] == ':') table.set("SystemDrive", system_root.substr(0, 2));
    };
    set_system_folders();
    // Plain values first, then the expandable ones with what is known by then, as Windows
    // builds the machine's environment.
    for (const StringValue& value : *session)
        if (!value.expandable) set_value(table, value.name, value);
    for (const StringValue& value : *session)
        if (value.expandable) set_value(table, value.name, value);

    struct Folder {
        const wchar_t* key;
        const wchar_t* value;
        std::vector<const char*> names;
    };
    constexpr const wchar_t* kCurrentVersion = LR"(Software\Microsoft\Windows\CurrentVersion)";
    constexpr const wchar_t* kProfileList = LR"(Software\Microsoft\Windows NT\CurrentVersion\ProfileList)";
    const Folder folders[] = {
        {kCurrentVersion, L"ProgramFilesDir", {"ProgramFiles", "ProgramW6432"}},
        {kCurrentVersion, L"ProgramFilesDir (x86)", {"ProgramFiles(x86)"}},
        {kCurrentVersion, L"ProgramW6432Dir", {"ProgramW6432"}},
        {kCurrentVersion, L"CommonFilesDir", {"CommonProgramFiles", "CommonProgramW6432"}},
        {kCurrentVersion, L"CommonFilesDir (x86)", {"CommonProgramFiles(x86)"}},
        {kCurrentVersion, L"CommonW6432Dir", {"CommonProgramW6432"}},
        {kProfileList, L"ProgramData", {"ProgramData", "ALLUSERSPROFILE"}},
        {kProfileList, L"Public", {"PUBLIC"}},
    };
    for (const Folder& folder : folders)
        if (const auto value = string_value(HKEY_LOCAL_MACHINE, folder.key, folder.value))
            for (const char* name : folder.names) set_value(table, name, *value);
    // Whatever Session Manager's list says of them, these are the system's.
    set_system_folders();
    return table;
}

VariableTable process_variables() {
    const UniqueHandleOf<NullableHandleTraits<wchar_t*, &FreeEnvironmentStringsW>> block(GetEnvironmentStringsW());
    return environment_block_table(block.get());
}

}  // namespace vorlent::platform

#include "platform/variables.h"

#include "platform/handles.h"
#include "platform/registry_values.h"
#include "platform/report_text.h"
#include "platform/text.h"

#include <windows.h>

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

// One string value of a key, by its name.
struct NamedValue {
    std::string name;
    StringValue value;
};

// The string value of `type` and `data`: REG_SZ and REG_EXPAND_SZ alone, the types Windows
// takes a variable's value from.
std::optional<StringValue> variable_value_from(DWORD type, const std::vector<BYTE>& data) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    return StringValue{decode_string_data(type, data), type == REG_EXPAND_SZ};
}

UniqueRegKey open_machine_key(const wchar_t* path) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) return {};
    return key;
}

// Every string value of a key in the order the registry gives them; nullopt when the key
// cannot be opened or read.
std::optional<std::vector<NamedValue>> string_values(const wchar_t* path) {
    const UniqueRegKey key = open_machine_key(path);
    if (!key) return std::nullopt;
    std::vector<NamedValue> values;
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
        if (auto value = variable_value_from(type, data)) values.push_back({narrow(name), std::move(*value)});
        ++index;
        regrown = 0;
    }
    return std::nullopt;
}

std::optional<StringValue> string_value(const wchar_t* path, const wchar_t* name) {
    const UniqueRegKey key = open_machine_key(path);
    if (!key) return std::nullopt;
    const auto raw = read_raw_value(key.get(), name);
    if (!raw) return std::nullopt;
    return variable_value_from(raw->type, raw->data);
}

}  // namespace

std::optional<VariableTable> machine_variables() {
    const auto session = string_values(LR"(System\CurrentControlSet\Control\Session Manager\Environment)");
    if (!session) return std::nullopt;

    VariableTable table;
    // The system's folders, from where the system keeps them rather than from any environment.
    // Every value of Session Manager's list may name them, and whatever that list says of them,
    // they are the system's: they are set before it and again after it.
    std::vector<std::pair<std::string, std::string>> system_folders;
    const auto set_system_folder = [&](std::string_view name, std::string value) {
        table.set(name, value);
        system_folders.emplace_back(name, std::move(value));
    };
    wchar_t windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        const std::string system_root = narrow(std::wstring_view(windows, length));
        set_system_folder("SystemRoot", system_root);
        set_system_folder("windir", system_root);
        if (system_root.size() >= 2 && system_root[1] == ':') set_system_folder("SystemDrive", system_root.substr(0, 2));
    }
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
        if (const auto value = string_value(folder.key, folder.value))
            for (const char* name : folder.names)
                set_system_folder(name, value->expandable ? expand_variables(value->text, table) : value->text);

    // Plain values first, then the expandable ones with what is known by then, as Windows
    // builds the machine's environment.
    for (const NamedValue& named : *session)
        if (!named.value.expandable) table.set(named.name, named.value.text);
    for (const NamedValue& named : *session)
        if (named.value.expandable) table.set(named.name, expand_variables(named.value.text, table));
    for (const auto& [name, value] : system_folders) table.set(name, value);
    return table;
}

VariableTable process_variables() {
    const UniqueHandleOf<NullableHandleTraits<wchar_t*, &FreeEnvironmentStringsW>> block(GetEnvironmentStringsW());
    return environment_block_table(block.get());
}

}  // namespace vorlent::platform

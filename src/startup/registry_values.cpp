/*
 * Wraps the Win32 registry calls so that values travel as raw type and bytes, and failures as
 * text, with the numeric code added where a RegistryResult is returned. Reads follow a
 * measure-then-fetch pattern and cope with a value that grows between the two calls. Text is a
 * layer on top: text_value builds the bytes that write_value stores, and read_text_value opens a
 * key, reads through read_value and decodes the result. Opened keys come back in an owning handle,
 * while the functions taking an HKEY leave it open for the caller.
 */
#include "startup/registry_values.h"

#include "platform/error_text.h"
#include "platform/text.h"

#include <cstring>

namespace vorlent::startup {

using platform::UniqueRegKey;

namespace {

template <typename T>
RegistryResult<T> failed(LONG status) {
    return {std::nullopt, platform::io_error_text(static_cast<DWORD>(status)), static_cast<DWORD>(status)};
}

}  // namespace

RegistryResult<UniqueRegKey> open_key(HKEY root, const std::wstring& subkey, REGSAM access) {
    UniqueRegKey key;
    const LONG status = RegOpenKeyExW(root, subkey.c_str(), 0, access, key.put());
    if (status != ERROR_SUCCESS) return failed<UniqueRegKey>(status);
    return {std::move(key), {}, ERROR_SUCCESS};
}

// Any failure to open leads to the create call, not only a missing key, and the failure reported
// is then that of the creation. The created key is requested with KEY_ALL_ACCESS; the access
// argument serves only the first attempt.
RegistryResult<UniqueRegKey> open_or_create_key(HKEY root, const std::wstring& subkey, REGSAM access) {
    auto opened = open_key(root, subkey, access);
    if (opened.value) return opened;
    UniqueRegKey key;
    const LONG status = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                        nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) return failed<UniqueRegKey>(status);
    return {std::move(key), {}, ERROR_SUCCESS};
}

// An empty list can mean a key without values or one that could not be measured; the two are not
// told apart.
std::vector<RawValue> enumerate_values(HKEY key) {
    std::vector<RawValue> values;
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest_name,
                         &longest_data, nullptr, nullptr) != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index) {
        // The measured name length leaves out the NUL, hence one more: a longest name of 7 needs 8
        // characters. Both buffers are made anew in each pass because a stored value takes them
        // with it.
        std::wstring name(longest_name + 1, L'\0');
        std::string data(longest_data, '\0');
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD data_length = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        LONG status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &data_length);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {
            // The key changed since it was measured: measure this one value again.
            name.assign(32768, L'\0');
            // The registry limits value names to 16,383 characters, so this buffer holds any of
            // them. Passing no data pointer makes the call report the size needed.
            name_length = static_cast<DWORD>(name.size());
            data_length = 0;
            status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, nullptr, &data_length);
            if (status != ERROR_SUCCESS) continue;
            data.assign(data_length, '\0');
            // The measuring call replaced name_length with the actual length, without the NUL. It
            // must hold the full capacity again or the next call would find the buffer too small.
            name_length = static_cast<DWORD>(name.size());
            status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &data_length);
        }
        if (status != ERROR_SUCCESS) continue;
        // The lengths now hold what was really returned, so the spare room and the name's NUL are
        // cut off.
        name.resize(name_length);
        data.resize(data_length);
        values.push_back({std::move(name), type, std::move(data)});
    }
    return values;
}

RegistryResult<RawValue> read_value(HKEY key, const std::wstring& name) {
    // Another process may enlarge the value between the two calls: measured at 20 bytes and now
    // 40, the read gives ERROR_MORE_DATA and the size is taken again. Four attempts bound the
    // loop, after which that error is returned.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) return failed<RawValue>(status);
        std::string data(size, '\0');
        status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return failed<RawValue>(status);
        // The value may also have shrunk since it was measured; size now holds the bytes actually
        // read.
        data.resize(size);
        return {RawValue{name, type, std::move(data)}, {}, ERROR_SUCCESS};
    }
    return failed<RawValue>(ERROR_MORE_DATA);
}

// Asks for neither type nor data. False covers every error, such as a handle without read access,
// and not just a missing value.
bool value_exists(HKEY key, const std::wstring& name) {
    return RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The bytes are stored exactly as given, so string data must already carry its terminating NUL, as
// text_value provides.
std::optional<std::string> write_value(HKEY key, const RawValue& value) {
    const LONG status = RegSetValueExW(key, value.name.c_str(), 0, value.type,
                                       reinterpret_cast<const BYTE*>(value.bytes.data()),
                                       static_cast<DWORD>(value.bytes.size()));
    if (status != ERROR_SUCCESS) return platform::io_error_text(static_cast<DWORD>(status));
    return std::nullopt;
}

std::optional<std::string> delete_value(HKEY key, const std::wstring& name) {
    const LONG status = RegDeleteValueW(key, name.c_str());
    if (status != ERROR_SUCCESS) return platform::io_error_text(static_cast<DWORD>(status));
    return std::nullopt;
}

RawValue text_value(std::wstring name, std::wstring_view text) {
    // Sizes are in bytes: "ab" gives 4 bytes of text and 2 for the NUL, 6 in all.
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    bytes.append(sizeof(wchar_t), '\0');
    return {std::move(name), REG_SZ, std::move(bytes)};
}

std::optional<std::string> read_text_value(HKEY root, const std::wstring& subkey, const std::wstring& name) {
    auto key = open_key(root, subkey, KEY_READ);
    if (!key.value) return std::nullopt;
    auto raw = read_value(key.value->get(), name);
    if (!raw.value) return std::nullopt;
    const DWORD type = raw.value->type;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    const std::string& bytes = raw.value->bytes;
    // Registry data need not be a whole number of characters; an odd last byte is dropped, so 7
    // bytes give 3 characters.
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    // Runs after the trailing NULs are gone, so only separators between entries become line feeds:
    // a, NUL, b, NUL, NUL turns into a and b on two lines with no empty line at the end.
    if (type == REG_MULTI_SZ)
        for (wchar_t& c : text)
            if (c == L'\0') c = L'\n';
    return platform::narrow(text);
}

}  // namespace vorlent::startup

/*
 * Reads a registry value by asking for its size and then its bytes, keeping the type beside them
 * because decoding treats REG_MULTI_SZ differently.
 */
#include "platform/registry_values.h"

#include "platform/text.h"

#include <cstring>

namespace vorlent::platform {

std::optional<RawValue> read_raw_value(HKEY key, const std::wstring& name) {
    RawValue value;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
        if (status != ERROR_SUCCESS) return std::nullopt;
        value.data.resize(size);
        status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.empty() ? nullptr : value.data.data(),
                                  &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The second call may report fewer bytes than the first, so the buffer is cut to what was
        // written.
        value.data.resize(size);
        return value;
    }
    return std::nullopt;
}

std::string decode_string_data(DWORD type, const std::vector<BYTE>& data) {
    // An odd last byte is dropped: 5 bytes give 2 characters.
    std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
    if (!wide.empty()) std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    // Trailing NULs are already gone, so only separators remain: a NUL b NUL NUL becomes a, line
    // feed, b.
    if (type == REG_MULTI_SZ)
        for (wchar_t& c : wide)
            if (c == L'\0') c = L'\n';
    return narrow(wide);
}

}  // namespace vorlent::platform

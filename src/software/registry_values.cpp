/*
 * Turns raw registry values into text or 32-bit numbers and lists a key's children, with a missing
 * value or an unsuitable type coming back as an empty optional. The value readers get type and
 * bytes in one call to platform::read_raw_value and decide from that type, so nothing is queried
 * twice. No state is kept between calls.
 */
#include "software/registry_values.h"

#include "platform/text.h"

namespace vorlent::software {

std::optional<std::uint32_t> decode_dword_data(DWORD type, const std::vector<BYTE>& data) {
    // The size is tested before the type, so the four indexed reads below stay in range.
    if (data.size() != 4) return std::nullopt;
    // The bytes 78 56 34 12 give 0x12345678 here and 0x78563412 in the big-endian case.
    if (type == REG_DWORD)
        return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
               static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    if (type == REG_DWORD_BIG_ENDIAN)
        return static_cast<std::uint32_t>(data[3]) | static_cast<std::uint32_t>(data[2]) << 8 |
               static_cast<std::uint32_t>(data[1]) << 16 | static_cast<std::uint32_t>(data[0]) << 24;
    return std::nullopt;
}

std::optional<StringValue> read_typed_string_value(HKEY key, std::string_view name) {
    const auto raw = platform::read_raw_value(key, platform::widen(name));
    if (!raw || (raw->type != REG_SZ && raw->type != REG_EXPAND_SZ && raw->type != REG_MULTI_SZ)) return std::nullopt;
    return StringValue{platform::decode_string_data(raw->type, raw->data), raw->type == REG_EXPAND_SZ};
}

std::optional<std::string> read_string_value(HKEY key, std::string_view name) {
    auto value = read_typed_string_value(key, name);
    if (!value) return std::nullopt;
    return std::move(value->text);
}

std::optional<std::uint32_t> read_dword_value(HKEY key, std::string_view name) {
    const auto raw = platform::read_raw_value(key, platform::widen(name));
    if (!raw) return std::nullopt;
    return decode_dword_data(raw->type, raw->data);
}

LSTATUS open_key_for_reading(HKEY hive, std::string_view path, platform::UniqueRegKey& key) {
    return RegOpenKeyExW(hive, platform::widen(path).c_str(), 0, KEY_READ, key.put());
}

std::vector<std::string> subkey_names(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];  // the longest key name the registry allows, with its NUL
        // RegEnumKeyExW overwrites length with the name's length without the NUL, so it must be
        // set back to the full buffer size on every round.
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // ERROR_MORE_DATA matches neither branch: that name is left out and the next index is
        // tried. Another error ends the loop with the names gathered so far.
        if (status == ERROR_SUCCESS) names.push_back(platform::narrow(std::wstring_view(name, length)));
        else if (status != ERROR_MORE_DATA) break;  // the key itself went away or cannot be read
    }
    return names;
}

}  // namespace vorlent::software

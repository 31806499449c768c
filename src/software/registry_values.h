#pragma once
// Reading the values of uninstall entries and usage records. Entries are written by other
// programs' installers, so every value may be missing or of an unexpected type: each read
// says "absent" rather than failing.

#include "platform/handles.h"
#include "platform/registry_values.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software {

// REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ (strings joined by line feeds);
// UTF-16 decoded with replacement characters, trailing NULs dropped. Any other type: absent.
std::optional<std::string> read_string_value(HKEY key, std::string_view name);
// The same, with whether the value is REG_EXPAND_SZ.
using platform::StringValue;
std::optional<StringValue> read_typed_string_value(HKEY key, std::string_view name);
// REG_DWORD with 4 bytes, or REG_DWORD_BIG_ENDIAN with 4 bytes; anything else: absent.
std::optional<std::uint32_t> read_dword_value(HKEY key, std::string_view name);

// The decoding of a DWORD value's raw data, apart from the registry call.
std::optional<std::uint32_t> decode_dword_data(DWORD type, const std::vector<BYTE>& data);

// Opens `path` under `hive` for reading (no registry-view flag); the Win32 code on failure.
LSTATUS open_key_for_reading(HKEY hive, std::string_view path, platform::UniqueRegKey& key);

// The names of a key's subkeys in the order the registry returns them; a name that cannot
// be read is skipped.
std::vector<std::string> subkey_names(HKEY key);

}  // namespace vorlent::software

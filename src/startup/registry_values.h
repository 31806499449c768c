#pragma once
// The few registry steps the startup tools take: open, create, read, write and remove values
// with their raw type and bytes. Failures come back as the operating system's error text.

#include "platform/handles.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlent::startup {

struct RawValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string bytes;
};

// Either a value or the failure text ("Access is denied. (os error 5)").
template <typename T>
struct RegistryResult {
    std::optional<T> value;
    std::string failure;
    DWORD code = ERROR_SUCCESS;
};

RegistryResult<platform::UniqueRegKey> open_key(HKEY root, const std::wstring& subkey, REGSAM access);
// Opens the key, or creates it (non-volatile) when it cannot be opened.
RegistryResult<platform::UniqueRegKey> open_or_create_key(HKEY root, const std::wstring& subkey, REGSAM access);

// Every value of a key in enumeration order; a value that cannot be read is skipped.
std::vector<RawValue> enumerate_values(HKEY key);
RegistryResult<RawValue> read_value(HKEY key, const std::wstring& name);
bool value_exists(HKEY key, const std::wstring& name);
// None on success, else the failure text.
std::optional<std::string> write_value(HKEY key, const RawValue& value);
std::optional<std::string> delete_value(HKEY key, const std::wstring& name);

// A REG_SZ value holding `text` (with its terminating NUL).
RawValue text_value(std::wstring name, std::wstring_view text);

// A string value as text (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ joined by line
// feeds; trailing NULs removed); none for a missing value or another type.
std::optional<std::string> read_text_value(HKEY root, const std::wstring& subkey, const std::wstring& name);

}  // namespace vorlent::startup

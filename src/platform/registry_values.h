#pragma once
// Registry values as other programs left them: a value may be missing, of any type, or grow
// while it is read, so each read says "absent" rather than failing.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlent::platform {

// A value's type and data; nullopt when it cannot be read. A value that grows between the
// size query and the read is asked for again, a few times.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
std::optional<RawValue> read_raw_value(HKEY key, const std::wstring& name);

// The text of a string value's data: UTF-16 decoded with replacement characters, trailing NULs
// dropped, and the strings of a REG_MULTI_SZ joined by line feeds. The caller checks the type.
std::string decode_string_data(DWORD type, const std::vector<BYTE>& data);

// A string value's text (REG_EXPAND_SZ not expanded) and whether it is REG_EXPAND_SZ: Windows
// expands the %VAR% of those alone.
struct StringValue {
    std::string text;
    bool expandable = false;
};

}  // namespace vorlent::platform

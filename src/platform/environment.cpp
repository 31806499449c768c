/*
 * Reads and writes the process environment through the wide Windows calls, converting names and
 * values at the border, and detects Wine by an export of ntdll.
 */
#include "platform/environment.h"

#include "platform/text.h"

#include <windows.h>

namespace vorlent::platform {

std::optional<std::string> get_env(std::string_view name) {
    const std::wstring wide_name = widen(name);
    // A size of 0 is told apart only by the last error, so a code left over from an earlier call
    // must be cleared first.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // The measured size counts the terminator, the second result does not: "abc" gives 4, then 3.
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(got);
    return narrow(value);
}

void set_env(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring wide_name = widen(name);
    if (value) {
        SetEnvironmentVariableW(wide_name.c_str(), widen(*value).c_str());
    } else {
        SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    }
}

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vorlent::platform

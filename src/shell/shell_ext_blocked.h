#pragma once
// The lists of blocked shell extensions (Software\Microsoft\Windows\CurrentVersion\Shell
// Extensions\Blocked under HKLM or HKCU, 64-bit view). An extension is blocked while the key
// holds a value named by its class id in braces.

#include "platform/handles.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::shell {

inline constexpr std::wstring_view blocked_extensions_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";

// Blanks, then double quotes at both ends, then blanks trimmed; empty stays empty; a text
// beginning with "{" stays; anything else is wrapped in braces.
std::string braced_clsid(std::string_view clsid);

// The blocked list under `root`, created when missing; none when it can be neither created
// nor opened for writing.
std::optional<platform::UniqueRegKey> open_blocked_key(HKEY root);

// Deletes the value named by the class id, then by its upper-case and its lower-case form;
// a missing value and any other error are ignored.
void delete_blocked_value(HKEY blocked, std::string_view braced);

// The service's variant for the machine-wide list: none on success, else the failure text.
std::optional<std::string> set_shell_ext_blocked_service(const std::string& clsid, bool blocked);

}  // namespace vorlent::shell

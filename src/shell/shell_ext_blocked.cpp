/*
 * Edits the Blocked lists, where a value named by a braced class id switches an extension off. The
 * opening and deleting helpers work on whichever hive the caller passes; the service's setter
 * normalises the id first and then uses them on the machine's hive.
 */
#include "shell/shell_ext_blocked.h"

#include "platform/report_text.h"
#include "platform/text.h"

#include <algorithm>
#include <cwctype>

namespace vorlent::shell {

namespace {

std::string trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// Blanks are trimmed again after the quotes, so the text " 12AB " inside double quotes becomes
// {12AB}. Only the first character decides whether braces are added.
std::string braced_clsid(std::string_view clsid) {
    const std::string trimmed = platform::trim_unicode_space(trim_quotes(platform::trim_unicode_space(clsid)));
    if (trimmed.empty() || trimmed.front() == '{') return trimmed;
    return "{" + trimmed + "}";
}

std::optional<platform::UniqueRegKey> open_blocked_key(HKEY root) {
    const std::wstring path(blocked_extensions_key);
    platform::UniqueRegKey key;
    // Also opens a key that exists already. Should the wider access be denied, the fallback below
    // asks for KEY_SET_VALUE alone, so a caller must not count on being able to read through the
    // handle.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr) == ERROR_SUCCESS)
        return key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS) return key;
    return std::nullopt;
}

void delete_blocked_value(HKEY blocked, std::string_view braced) {
    std::wstring name = platform::widen(braced);
    RegDeleteValueW(blocked, name.c_str());
    std::wstring upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    RegDeleteValueW(blocked, upper.c_str());
    std::wstring lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    RegDeleteValueW(blocked, lower.c_str());
}

std::optional<std::string> set_shell_ext_blocked_service(const std::string& clsid, bool blocked) {
    const std::string braced = braced_clsid(clsid);
    // Empty input, or nothing but quotes and blanks, stops here, before open_blocked_key could
    // create the key.
    if (braced.empty() || braced.front() != '{') return "Invalid context menu item.";
    auto key = open_blocked_key(HKEY_LOCAL_MACHINE);
    if (!key) return "Cannot update context menu settings.";
    if (blocked) {
        const std::wstring name = platform::widen(braced);
        const wchar_t empty[] = L"";
        if (RegSetValueExW(key->get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty) !=
            ERROR_SUCCESS)
            return "Could not update this context menu item.";
    } else {
        delete_blocked_value(key->get(), braced);
    }
    return std::nullopt;
}

}  // namespace vorlent::shell

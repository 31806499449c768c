#include "platform/long_path.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace vorlent::platform {

namespace {

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The full form of a prefix that holds no name of the caller's ("X:", "\" or "."), so the
// plain form's trimming has nothing to trim; empty when the system gives none.
std::wstring full_path_of(const wchar_t* prefix) {
    const DWORD need = GetFullPathNameW(prefix, 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(prefix, need, full.data(), nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    return full;
}

// "\\?\" + root + the names of `rest` resolved by name.
std::wstring joined(std::wstring_view root, std::wstring_view rest) {
    std::vector<std::wstring_view> names;
    std::size_t from = 0;
    while (from <= rest.size()) {
        const std::size_t end = std::min(rest.find(L'\\', from), rest.size());
        const std::wstring_view name = rest.substr(from, end - from);
        if (name == L"..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        from = end + 1;
    }
    std::wstring out = L"\\\\?\\";
    out += root;
    if (names.empty()) return out + L'\\';
    for (const auto name : names) {
        out += L'\\';
        out += name;
    }
    return out;
}

}  // namespace

std::wstring long_path(std::wstring_view path) {
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || path.starts_with(L"\\??\\"))
        return std::wstring(path);
    std::wstring text(path);
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.starts_with(L"\\\\")) {
        // A share: the server and the share are its root, the names follow.
        const std::size_t server_end = std::min(text.find(L'\\', 2), text.size());
        const std::size_t share_end = server_end == text.size() ? text.size() : std::min(text.find(L'\\', server_end + 1), text.size());
        return joined(L"UNC\\" + text.substr(2, share_end - 2), std::wstring_view(text).substr(share_end));
    }
    if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == L':' && text[2] == L'\\')
        return joined(std::wstring_view(text).substr(0, 2), std::wstring_view(text).substr(3));
    // Not absolute: "X:name" from that drive's current folder, "\name" from the current
    // drive's root, "name" from the current folder.
    std::wstring base;
    std::wstring_view rest = text;
    if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == L':') {
        const wchar_t drive[] = {text[0], L':', 0};
        base = full_path_of(drive);
        rest.remove_prefix(2);
    } else if (text.starts_with(L'\\')) {
        base = full_path_of(L"\\");
    } else {
        base = full_path_of(L".");
    }
    if (base.empty()) return text;  // nothing better to offer
    return long_path(without_long_path_prefix(base) + L'\\' + std::wstring(rest));
}

std::wstring without_long_path_prefix(std::wstring_view path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
    if (path.starts_with(L"\\\\?\\")) return std::wstring(path.substr(4));
    return std::wstring(path);
}

}  // namespace vorlent::platform

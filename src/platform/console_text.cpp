#include "platform/console_text.h"

#include "platform/text.h"

#include <windows.h>

#include <optional>

namespace vorlent::platform {

namespace {

// The bytes as UTF-16 when every one of them is valid in the code page; nullopt otherwise
// (also for code pages that cannot check their input).
std::optional<std::wstring> decode_strictly(std::string_view bytes, unsigned code_page) {
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, text.data(), size) != size)
        return std::nullopt;
    return text;
}

}  // namespace

std::string decode_console_output(std::string_view bytes) { return decode_console_output(bytes, GetACP(), GetOEMCP()); }

std::string decode_console_output(std::string_view bytes, unsigned ansi_code_page, unsigned oem_code_page) {
    if (bytes.empty()) return {};
    // Valid UTF-8 that carries a replacement character does not count as decoded cleanly.
    if (auto text = decode_strictly(bytes, CP_UTF8); text && text->find(L'\uFFFD') == std::wstring::npos)
        return std::string(bytes);
    for (const unsigned code_page : {ansi_code_page, oem_code_page}) {
        if (auto text = decode_strictly(bytes, code_page)) return narrow(*text);
    }
    return narrow(widen(bytes));
}

}  // namespace vorlent::platform

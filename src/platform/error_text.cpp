/*
 * Turns Win32 codes and HRESULTs into readable texts. Both forms look the message up in one shared
 * function and append the number in their own notation; a zero code skips the lookup. The variants
 * that take no code read GetLastError themselves, so they must be called before anything else can
 * overwrite it.
 */
#include "platform/error_text.h"

#include "platform/text.h"

#include <cstdio>
#include <stdexcept>

namespace vorlent::platform {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, which is why its address is passed in place of a buffer and
    // LocalFree must follow. Inserts are ignored because some messages contain placeholders such
    // as %1 and no arguments are given for them.
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (len == 0 || buffer == nullptr) return {};
    std::wstring text(buffer, len);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return narrow(text);
}

namespace {

// A call that failed without setting an error code: "Success." would read as a contradiction.
constexpr const char* no_code_text = "The system gave no reason for the failure";

}  // namespace

std::string io_error_text(DWORD code) {
    if (code == ERROR_SUCCESS) return no_code_text;
    return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_io_error_text() { return io_error_text(GetLastError()); }

std::string windows_error_text(HRESULT hr) {
    if (hr == S_OK) return no_code_text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    // HRESULTs of the Win32 facility carry their message under the plain Win32 code.
    DWORD lookup = static_cast<DWORD>(hr);
    // For example 0x80070005 has the Win32 facility and is looked up as 5, while the text still
    // shows the full 0x80070005.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) lookup = HRESULT_CODE(hr);
    std::string message = system_message(lookup);
    if (message.empty()) return hex;
    return message + " (" + hex + ")";
}

// The macro turns 5 into 0x80070005 and leaves 0 as S_OK, so a zero code still reaches the plain
// sentence.
std::string windows_error_text_from_win32(DWORD code) { return windows_error_text(HRESULT_FROM_WIN32(code)); }

std::string json_error_text(std::string_view message, std::optional<std::size_t> line,
                            std::optional<std::size_t> column) {
    std::string text(message);
    if (line && column) text += " at line " + std::to_string(*line) + " column " + std::to_string(*column);
    return text;
}

void throw_last_io_error(std::string_view what) {
    // Taken before any string is built, since the work of building one may change the last error.
    const DWORD code = GetLastError();
    std::string text = what.empty() ? io_error_text(code) : std::string(what) + ": " + io_error_text(code);
    throw OsError(std::move(text), code);
}

}  // namespace vorlent::platform

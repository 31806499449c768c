#pragma once
// The three forms in which operating-system failures reach texts. Every failure text that
// carries an OS cause is built here, nowhere else.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlent::platform {

// The system's message for a Win32 error code, trailing line breaks removed; empty when the
// system has none.
std::string system_message(DWORD code);

// I/O text of a file, pipe or process operation: "Access is denied. (os error 5)". A zero
// code (a failure that set none) gives a plain sentence instead of "Success.".
std::string io_error_text(DWORD code);
// The same for GetLastError() at the moment of the call.
std::string last_io_error_text();

// Windows error text of a Windows call: "Access is denied. (0x80070005)"; the code alone
// when the system has no message. Win32 codes are turned into HRESULTs first; zero as above.
std::string windows_error_text(HRESULT hr);
std::string windows_error_text_from_win32(DWORD code);

// JSON reader text: "expected value at line 1 column 1"; without position when unknown.
std::string json_error_text(std::string_view message, std::optional<std::size_t> line,
                            std::optional<std::size_t> column);

// Carries an already-built failure text through code that reports with exceptions.
class OsError : public std::runtime_error {
public:
    OsError(std::string text, DWORD code) : std::runtime_error(std::move(text)), code_(code) {}
    DWORD code() const noexcept { return code_; }

private:
    DWORD code_;
};

// Throws OsError with io_error_text(GetLastError()) prefixed by `what` and ": " when given.
[[noreturn]] void throw_last_io_error(std::string_view what = {});

}  // namespace vorlent::platform

/*
 * Redirects the process's temporary folder for tests that scan it, and writes files of a chosen
 * size.
 */
#include "disk_fakes.h"

#include "temp_dir.h"

namespace vorlent::disk::testing {

namespace {
// Returns an empty string for an unset, empty or overlong variable.
std::wstring environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}
}  // namespace

// The old values are saved in the initializer list, before the body overwrites them.
TempOutsideSkippedFolders::TempOutsideSkippedFolders() : old_tmp_(environment(L"TMP")), old_temp_(environment(L"TEMP")) {
    const std::filesystem::path base = L"C:\\vorlent-scan-tests";
    std::filesystem::create_directories(base);
    SetEnvironmentVariableW(L"TMP", base.c_str());
    SetEnvironmentVariableW(L"TEMP", base.c_str());
}

TempOutsideSkippedFolders::~TempOutsideSkippedFolders() {
    // An empty saved value removes the variable again.
    SetEnvironmentVariableW(L"TMP", old_tmp_.empty() ? nullptr : old_tmp_.c_str());
    SetEnvironmentVariableW(L"TEMP", old_temp_.empty() ? nullptr : old_temp_.c_str());
}

std::filesystem::path write_sized(const std::filesystem::path& path, std::uint64_t size, char fill) {
    return vorlent::testing::write_file(path, std::string(static_cast<std::size_t>(size), fill));
}

}  // namespace vorlent::disk::testing

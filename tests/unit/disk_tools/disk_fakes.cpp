#include "disk_fakes.h"

#include <fstream>
#include <stdexcept>

namespace vorlent::disk::testing {

namespace {
std::wstring environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}
}  // namespace

TempOutsideSkippedFolders::TempOutsideSkippedFolders() : old_tmp_(environment(L"TMP")), old_temp_(environment(L"TEMP")) {
    const std::filesystem::path base = L"C:\\vorlent-scan-tests";
    std::filesystem::create_directories(base);
    SetEnvironmentVariableW(L"TMP", base.c_str());
    SetEnvironmentVariableW(L"TEMP", base.c_str());
}

TempOutsideSkippedFolders::~TempOutsideSkippedFolders() {
    SetEnvironmentVariableW(L"TMP", old_tmp_.empty() ? nullptr : old_tmp_.c_str());
    SetEnvironmentVariableW(L"TEMP", old_temp_.empty() ? nullptr : old_temp_.c_str());
}

std::filesystem::path write_sized(const std::filesystem::path& path, std::uint64_t size, char fill) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(64 * 1024, fill);
    for (std::uint64_t left = size; left > 0;) {
        const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), chunk);
        left -= static_cast<std::uint64_t>(chunk);
    }
    if (!out) throw std::runtime_error("cannot write test file");
    return path;
}

}  // namespace vorlent::disk::testing

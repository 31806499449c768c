#include "app/data_dirs.h"

#include "platform/known_folders.h"

namespace vorlent::app {

namespace {

// A folder of ours under a known folder, or `relative_fallback` when the known folder
// cannot be resolved.
std::filesystem::path under_known_folder(platform::KnownFolder folder, const wchar_t* name,
                                         const std::filesystem::path& relative_fallback) {
    if (auto base = platform::known_folder(folder)) return *base / name;
    return relative_fallback;
}

}  // namespace

std::filesystem::path app_data_dir() {
    return under_known_folder(platform::KnownFolder::RoamingAppData, L"vorlent", L"vorlent");
}

std::filesystem::path local_app_data_dir() {
    return under_known_folder(platform::KnownFolder::LocalAppData, L"vorlent", L"vorlent");
}

std::filesystem::path program_data_dir() {
    return under_known_folder(platform::KnownFolder::ProgramData, L"Vorlent", LR"(C:\ProgramData\Vorlent)");
}

}  // namespace vorlent::app

#include "startup/startup_places.h"

#include "platform/known_folders.h"

#include <mutex>
#include <string>

namespace vorlent::startup {

namespace {

std::mutex places_lock;
std::optional<StartupPlaces> installed;

std::optional<std::filesystem::path> module_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0) return std::nullopt;
        if (got < buffer.size()) {
            buffer.resize(got);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

StartupPlaces system_startup_places() {
    StartupPlaces places;
    if (auto profile = platform::known_folder(platform::KnownFolder::Profile))
        places.user_startup_folder = *profile / L"AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    if (auto program_data = platform::known_folder(platform::KnownFolder::ProgramData))
        places.common_startup_folder = *program_data / L"Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
    places.running_executable = module_path;
    return places;
}

StartupPlaces startup_places() {
    {
        std::lock_guard lock(places_lock);
        if (installed) return *installed;
    }
    return system_startup_places();
}

StartupPlacesOverride::StartupPlacesOverride(StartupPlaces places) {
    std::lock_guard lock(places_lock);
    previous_ = installed;
    installed = std::move(places);
}

StartupPlacesOverride::~StartupPlacesOverride() {
    std::lock_guard lock(places_lock);
    installed = previous_;
}

}  // namespace vorlent::startup

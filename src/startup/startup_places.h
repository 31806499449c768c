#pragma once
// Where the startup tools look: the two registry hives, the two Startup folders and the
// running executable. The product takes them from the system; tests put scratch keys, temp
// folders and a fake executable in their place with StartupPlacesOverride, and can present a
// desktop program without the rights to change machine-wide values (the tests run elevated, so a
// denied HKLM write cannot be had otherwise).

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace vorlent::startup {

struct StartupPlaces {
    HKEY user_hive = HKEY_CURRENT_USER;
    HKEY machine_hive = HKEY_LOCAL_MACHINE;
    // The user's Startup folder (profile\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup)
    // and the common one (ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp), both below
    // the known folders as the system reports them; none when that folder cannot be had.
    std::optional<std::filesystem::path> user_startup_folder;
    std::optional<std::filesystem::path> common_startup_folder;
    // The running executable as the system reports it (no canonical form yet); none when it
    // cannot be had.
    std::function<std::optional<std::filesystem::path>()> running_executable;
    // Tests only: every change to the machine hive fails with this Win32 error.
    std::optional<DWORD> machine_write_error;
};

// The places in force: the override when one is installed, else the system's.
StartupPlaces startup_places();

// The system's places, read afresh.
StartupPlaces system_startup_places();

class StartupPlacesOverride {
public:
    explicit StartupPlacesOverride(StartupPlaces places);
    ~StartupPlacesOverride();
    StartupPlacesOverride(const StartupPlacesOverride&) = delete;
    StartupPlacesOverride& operator=(const StartupPlacesOverride&) = delete;

private:
    std::optional<StartupPlaces> previous_;
};

}  // namespace vorlent::startup

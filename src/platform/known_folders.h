#pragma once
// The user's and the machine's known folders.

#include <filesystem>
#include <optional>

namespace vorlent::platform {

enum class KnownFolder {
    RoamingAppData,
    LocalAppData,
    ProgramData,
    Profile,
    Desktop,
    Documents,
    Downloads,
    Music,
    Pictures,
    Videos,
    Windows,
    System,
    ProgramFiles,
    ProgramFilesX86,
    Public,  // C:\Users\Public, the profile folder every user shares
};

// nullopt when the folder cannot be resolved.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

}  // namespace vorlent::platform

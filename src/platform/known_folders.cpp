/*
 * Maps the program's own folder names to Windows folder ids and asks the shell for the path,
 * unless an override from seams answers first.
 */
#include "platform/known_folders.h"

#include "platform/seams.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace vorlent::platform {

namespace {

// Returns a reference to one of the system's constants, so nothing needs freeing. A new enumerator
// needs a case here, or it ends up at the fallback below the switch.
const KNOWNFOLDERID& folder_id(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::RoamingAppData: return FOLDERID_RoamingAppData;
        case KnownFolder::LocalAppData: return FOLDERID_LocalAppData;
        case KnownFolder::ProgramData: return FOLDERID_ProgramData;
        case KnownFolder::Profile: return FOLDERID_Profile;
        case KnownFolder::Desktop: return FOLDERID_Desktop;
        case KnownFolder::Documents: return FOLDERID_Documents;
        case KnownFolder::Downloads: return FOLDERID_Downloads;
        case KnownFolder::Music: return FOLDERID_Music;
        case KnownFolder::Pictures: return FOLDERID_Pictures;
        case KnownFolder::Videos: return FOLDERID_Videos;
        case KnownFolder::Windows: return FOLDERID_Windows;
        case KnownFolder::System: return FOLDERID_System;
        case KnownFolder::ProgramFiles: return FOLDERID_ProgramFiles;
        case KnownFolder::ProgramFilesX86: return FOLDERID_ProgramFilesX86;
        case KnownFolder::Public: return FOLDERID_Public;
    }
    return FOLDERID_RoamingAppData;
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
    // An override ends the lookup, and the shell is not asked at all.
    if (auto redirected = seams::known_folder_override(folder)) return redirected;
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(folder_id(folder), KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(hr) && raw != nullptr) result = std::filesystem::path(raw);
    // The shell allocates the string and the caller must free it, even when the call failed. The
    // path has its own copy by now, and freeing null does nothing.
    CoTaskMemFree(raw);
    return result;
}

}  // namespace vorlent::platform

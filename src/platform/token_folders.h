#pragma once
// The folders of the user an access token belongs to, as that user's own programs see them:
// the known folders and the TEMP/TMP of the user's environment.

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vorlent::platform {

struct TokenUserFolders {
    std::filesystem::path roaming_app_data;
    std::filesystem::path local_app_data;
    std::filesystem::path profile;
    std::optional<std::filesystem::path> temp;  // absent when the user's environment has none
    std::optional<std::filesystem::path> tmp;
};

// A variable of an environment block (name=value strings ended by an empty one; names
// compared without regard to case) with its %references% expanded; nullopt when absent or empty.
std::optional<std::filesystem::path> environment_block_variable(const wchar_t* block, const std::wstring& name);

// Throws OsError (with the failing step in its text) when a known folder cannot be had.
// When the token is this process's own user, this process's view of the folders is used (its
// known folders and its TEMP/TMP): the same user's folders, without asking for another user's.
TokenUserFolders token_user_folders(HANDLE token);

// The token's user as SID text ("S-1-5-21-…"). Throws OsError.
std::wstring token_user_sid(HANDLE token);

// Every profile folder the system records (ProfileList\<SID>\ProfileImagePath, expanded),
// by SID text. These come from the machine's registry, which users cannot write.
std::map<std::wstring, std::filesystem::path> recorded_profiles();

}  // namespace vorlent::platform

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

// TEMP and TMP of the user's environment as the system keeps it for the token's user (the
// block Windows builds for that user's programs), never a process's own variables: the
// desktop program for its engine runs and the service for that user's requests read the same
// folders, so what a scan finds is what a clean through the service cleans. Throws OsError.
struct UserTempFolders {
    std::optional<std::filesystem::path> temp;  // absent when the user's environment has none
    std::optional<std::filesystem::path> tmp;
};
UserTempFolders user_temp_folders(HANDLE token);
// The same for this process's user.
UserTempFolders own_user_temp_folders();

// Throws OsError (with the failing step in its text) when a folder cannot be had. When the
// token is this process's own user, this process's known folders are used (the same user's,
// without asking for another user's); TEMP and TMP come from user_temp_folders either way.
TokenUserFolders token_user_folders(HANDLE token);

// The token's user as SID text ("S-1-5-21-…"). Throws OsError.
std::wstring token_user_sid(HANDLE token);
// This process's user as SID text; empty when its token cannot say.
std::wstring own_user_sid();
// The user of the process with this id, as SID text; none when the process or its token cannot
// be opened or read (a protected process, one that has ended).
std::optional<std::wstring> process_user_sid(DWORD pid);

// The profile folder new accounts are copied from (C:\Users\Default), as the system records it
// (ProfileList\Default, expanded); nullopt when it records none.
std::optional<std::filesystem::path> default_profile_folder();

// Every profile folder the system records (ProfileList\<SID>\ProfileImagePath, expanded),
// by SID text. These come from the machine's registry, which users cannot write.
std::map<std::wstring, std::filesystem::path> recorded_profiles();

}  // namespace vorlent::platform

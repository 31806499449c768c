#pragma once
// Folders of the machine that SYSTEM writes in (C:\ProgramData\Vorlent and what lies in it:
// the service's logs, the engine's temporary folder). ProgramData lets every user create
// folders, so a user who made ours first, or planted a link in its place, would have SYSTEM
// write (or an elevated clean-up delete) wherever that leads. Ours is made with an access
// list of its own, protected from inheritance (SYSTEM and Administrators full control, Users
// read), and used only while it is owned by SYSTEM or Administrators and is no link.

#include <filesystem>
#include <optional>
#include <string>

namespace vorlent::platform {

// Creates the folder (and missing parents of it below ProgramData, the same way) when it is
// missing; then the reason it must not be used, or nullopt when it may.
std::optional<std::string> prepare_machine_folder(const std::filesystem::path& folder);

// Why an existing folder must not be used: a link, or owned by anyone but SYSTEM,
// Administrators or this process's own account; nullopt when it may.
std::optional<std::string> machine_folder_refusal(const std::filesystem::path& folder);

// The owners trusted with such a folder, by SID text: SYSTEM (S-1-5-18), Administrators
// (S-1-5-32-544) and the account of the process itself (SYSTEM for the service; an
// administrator for an elevated desktop program). Any other user could have planted it.
bool trusted_folder_owner(const std::wstring& owner_sid, const std::wstring& own_sid);

}  // namespace vorlent::platform

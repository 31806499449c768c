#pragma once
// Folders of the machine that SYSTEM writes in (C:\ProgramData\Vorlent and what lies in it:
// the service's logs, the engine's temporary folder, the driver backups). ProgramData lets
// every user create folders, so a user who made ours first, planted a link in its place, or
// was given the right to write in it, would have SYSTEM write (or an elevated clean-up
// delete) wherever that leads. Ours is made with an access list of its own, protected from
// inheritance (SYSTEM and Administrators full control, Users read), and used only while it is
// no link, is owned by SYSTEM, Administrators or this process's account, and lets no one else
// write in it or change its permissions. An access list that lets others do so is put back to
// ours when SYSTEM or Administrators own the folder; otherwise the folder is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::platform {

// Creates the folder (and missing parents of it below ProgramData, the same way) when it is
// missing, resets an access list that lets others in (see above); then the reason it must not
// be used, or nullopt when it may.
std::optional<std::string> prepare_machine_folder(const std::filesystem::path& folder);

// Why an existing folder must not be used as it stands: a link, owned by anyone but SYSTEM,
// Administrators or this process's own account, or open to others' writes or permission
// changes; nullopt when it may. Changes nothing.
std::optional<std::string> machine_folder_refusal(const std::filesystem::path& folder);

// The owners trusted with such a folder, by SID text: SYSTEM (S-1-5-18), Administrators
// (S-1-5-32-544) and the account of the process itself (SYSTEM for the service; an
// administrator for an elevated desktop program). Any other user could have planted it.
bool trusted_folder_owner(const std::wstring& owner_sid, const std::wstring& own_sid);

// A folder's security descriptor as plain facts.
struct FolderAccessEntry {
    bool allows = true;      // an entry that grants; denying entries only take rights away
    std::wstring sid;        // who it grants to, as SID text; empty when it cannot be read
    std::uint32_t mask = 0;  // the rights it grants (also those only children inherit)
};
struct FolderSecurity {
    std::wstring owner_sid;
    bool has_access_list = true;  // false: a null access list, which lets everyone do anything
    std::vector<FolderAccessEntry> entries;
};

enum class FolderVerdict {
    Usable,
    ResetAccessList,  // owned by SYSTEM or Administrators, but others may write or re-permission
    Refused,
};
struct FolderJudgement {
    FolderVerdict verdict = FolderVerdict::Usable;
    std::string reason;  // for the two others: why, as "<folder> <reason>" reads
};

// The rule above over the facts. `own_sid` is this process's account.
FolderJudgement judge_machine_folder(const FolderSecurity& security, const std::wstring& own_sid);

}  // namespace vorlent::platform

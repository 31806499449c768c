#pragma once
// Folders of the machine that SYSTEM writes in (C:\ProgramData\Vorlent and what lies in it:
// the service's logs, the engine's temporary folder, the driver backups). ProgramData lets
// every user create folders, so a user who made ours first, planted a link in its place, or
// was given the right to write in it, would have SYSTEM write (or an elevated clean-up
// delete) wherever that leads. Ours is made with an access list of its own, protected from
// inheritance (SYSTEM and Administrators full control, Users read), and used only while it is
// no link, is owned by SYSTEM or Administrators, and lets no one else write in it or change
// its permissions. Not even this process's own account may: an elevated program's account is
// also that of the same user's programs that run without rights. An access list that lets
// others in is put back to ours (the owner is then SYSTEM or Administrators) on that folder
// alone; any other failing folder is refused, and the service moves it aside
// (claim_machine_folder). Whatever is inside a folder whose list was put back is left as it
// was and vouched for by nothing: it may have been put there, or be writable, by those the old
// list let in. Each folder inside is judged on its own before it is used, as every folder here
// is; the repair does not change what lies inside, where a hard link planted by another user
// would be another name of any file elsewhere, whose security would change with it.
//
// Security is only ever set on a handle opened on the one object it is for, and for that object
// alone (set_own_security).

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::platform {

// Creates the folder (and missing parents of it below ProgramData, the same way) when it is
// missing, resets an access list that lets others in (see above); then the reason it must not
// be used, or nullopt when it may.
std::optional<std::string> prepare_machine_folder(const std::filesystem::path& folder);

// Why an existing folder must not be used as it stands: a link, owned by anyone but SYSTEM
// or Administrators, or open to others' writes or permission changes; nullopt when it may.
// Changes nothing.
std::optional<std::string> machine_folder_refusal(const std::filesystem::path& folder);

// What the service does first with the folder it writes in (ProgramData\Vorlent): prepared
// as above; one that fails the check is taken over when it is a real folder (made
// Administrators' and closed to all but SYSTEM and Administrators, so that no access list its
// maker set can keep it in place; anything else keeps its security, see
// taken_over_before_move; the folder alone, and given back its own owner and access list
// should its rename fail), renamed aside, beside it, as "<name>.untrusted-<UTC date>-<time>"
// (kept for whoever wants to look), and a new one of ours is made in its place with our access
// list from the start (again, should someone make it anew meanwhile, a few times). A move that
// fails (someone holding the folder open) is tried again, the claim's moves together within
// move_aside_tries tries and about two seconds. `moved` says where each one went and why it
// failed; `refusal` is set when the folder still cannot be used (it could not be moved, it was
// made again after each move, or no new one could be made).
struct MovedFolder {
    std::filesystem::path to;
    std::string because;  // as "<folder> <reason>" reads
};
struct ClaimedFolder {
    std::vector<MovedFolder> moved;
    std::optional<std::string> refusal;
};

// The steps of a claim that meet the moment's state of the file system, so that tests can
// present what Wine does not (an access list it does not enforce, a folder held open inside).
struct MoveAsideSteps {
    // Takes the object `folder` names itself over, when it is a real folder, and renames it to
    // `to` (never a link's target): 0, or the Win32 error of the rename.
    std::function<std::uint32_t(const std::filesystem::path& folder, const std::filesystem::path& to)> move;
    // Waits before the next try of a move that failed.
    std::function<void(std::chrono::milliseconds)> pause;
};
// Sets the parts `parts` (OWNER_SECURITY_INFORMATION, DACL_SECURITY_INFORMATION) of the security
// of the object that `opened` is open on, from the self-relative descriptor `descriptor`, on
// that object alone: 0, or the Win32 error. SetSecurityInfo does not do for that: by its design
// it carries a folder's new inheritable entries onto everything already inside it.
using OwnSecuritySetter = std::function<std::uint32_t(HANDLE opened, std::uint32_t parts, const void* descriptor)>;
std::uint32_t set_own_security(HANDLE opened, std::uint32_t parts, const void* descriptor);

// Puts our access list back on the folder that `folder` is open on, that folder alone (its owner
// stays); the failure text, or none. Tests give their own setter, as Wine keeps of an access
// list only what the file's modes hold.
std::optional<std::string> reset_access_list(HANDLE folder, const OwnSecuritySetter& set = set_own_security);

// What a move's take-over does to the handle it opened on a real folder (see
// taken_over_before_move); the system's own (take_over_step), when empty: owner Administrators
// and a protected list of SYSTEM and Administrators, set on that folder alone. Tests give their
// own to see what would be taken over, or the system's with their own setter, as Wine keeps no
// owner of a file, and of an access list only what the file's modes hold.
using TakeOverStep = std::function<void(HANDLE opened)>;
TakeOverStep take_over_step(OwnSecuritySetter set = set_own_security);
MoveAsideSteps system_move_aside_steps(TakeOverStep secure = {});
// Whether what lies in the folder's place, by the attributes its opened handle shows, is taken
// over before its move: only a folder that is no link. A file may be a hard link planted there,
// another name of a file elsewhere (a system DLL, say) that shares the one security descriptor
// of all its names, and a link's own security is not what holds it in place. Those are moved
// by rename alone.
bool taken_over_before_move(std::uint32_t attributes);
// Tries of a claim's moves together, and the pause after each failed one.
inline constexpr int move_aside_tries = 8;
inline constexpr std::chrono::milliseconds move_aside_pause{250};

ClaimedFolder claim_machine_folder(const std::filesystem::path& folder,
                                   const MoveAsideSteps& steps = system_move_aside_steps());

// Whose ownership a folder's judgement trusts besides SYSTEM and Administrators: nobody where
// the system keeps the owner a file is made with. Under Wine it does not (every file is the
// account's that runs Wine, and every program runs as that one account, elevated): there,
// and only there, this process's own account is trusted too, as owner and as writer.
struct OwnerTrust {
    std::wstring own_sid;
    bool owners_kept = true;
};
// Whether files made in ProgramData keep the owner they are made with: a file made there with
// Administrators as owner is asked, once per process. True when it cannot be asked (a user
// without the rights to name that owner), so that the strict rule stands.
bool system_keeps_file_owners();

// The owners trusted with such a folder, by SID text: SYSTEM (S-1-5-18) and Administrators
// (S-1-5-32-544); see OwnerTrust for where the system keeps no owners.
bool trusted_folder_owner(const std::wstring& owner_sid, const OwnerTrust& trust);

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

// The rule above over the facts.
FolderJudgement judge_machine_folder(const FolderSecurity& security, const OwnerTrust& trust);

}  // namespace vorlent::platform

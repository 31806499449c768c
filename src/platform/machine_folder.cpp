#include "platform/machine_folder.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/privileges.h"
#include "platform/security_descriptor.h"
#include "platform/text.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlent::platform {

namespace {

// Owner Administrators; SYSTEM and Administrators full control, Users read and list; not
// inherited from ProgramData; inherited by everything made inside.
constexpr wchar_t machine_folder_sddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

constexpr std::wstring_view system_sid = L"S-1-5-18";
constexpr std::wstring_view administrators_sid = L"S-1-5-32-544";

// Rights that let their holder put something in the folder (or in a file made there), take
// something out, remove or rename the folder, or change who may do so. Generic rights count
// too: entries that only children inherit carry them.
constexpr std::uint32_t changing_rights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                          WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Who may hold those rights besides the owners trusted above: TrustedInstaller, and the
// placeholders that stand for the owner (CREATOR OWNER, OWNER RIGHTS).
bool trusted_writer(const std::wstring& sid, const OwnerTrust& trust) {
    static constexpr std::array<std::wstring_view, 3> placeholders = {
        L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", L"S-1-3-0", L"S-1-3-4"};
    for (std::wstring_view trusted : placeholders)
        if (sid == trusted) return true;
    return trusted_folder_owner(sid, trust);
}

std::wstring sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
    UniqueLocalMemory owner(text);
    return text;
}

std::wstring own_user_sid() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

OwnerTrust own_trust() { return {own_user_sid(), system_keeps_file_owners()}; }

FolderJudgement refused(std::string reason) { return {FolderVerdict::Refused, std::move(reason)}; }

// The descriptor ours is made with; empty with `failure` set when it cannot be built.
UniqueLocalMemory machine_folder_descriptor(std::string& failure) {
    UniqueLocalMemory descriptor = descriptor_from_sddl(machine_folder_sddl);
    if (!descriptor) failure = "cannot build its access list: " + windows_error_text_from_win32(GetLastError());
    return descriptor;
}

FolderAccessEntry access_entry(const void* ace) {
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // Both kinds keep the mask and then the SID in the same place.
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        return {true, sid_text(const_cast<DWORD*>(&allowed->SidStart)), allowed->Mask};
    }
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        return {false, {}, 0};
    default:
        // A granting entry of a kind files do not use: counted as granting anything to anyone.
        return {true, {}, ~std::uint32_t{0}};
    }
}

// The owner and access list of the object `folder` names itself (a link is not followed).
struct Inspection {
    UniqueHandle handle;
    std::optional<FolderSecurity> security;
    std::string failure;
};
Inspection inspect(const std::filesystem::path& folder, DWORD access) {
    Inspection out;
    out.handle.reset(CreateFileW(folder.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.handle) {
        out.failure = "cannot be read: " + last_io_error_text();
        return out;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(out.handle.get(), &info)) {
        out.failure = "cannot be read: " + last_io_error_text();
        return out;
    }
    // What was opened is what is judged: a folder swapped for a link after the first look is
    // refused here.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.failure = "is not a folder";
        return out;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        out.failure = "is a link";
        return out;
    }
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(out.handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &list, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        out.failure = "its owner cannot be read: " + io_error_text(status);
        return out;
    }
    UniqueLocalMemory descriptor_owner(descriptor);
    FolderSecurity security;
    security.owner_sid = sid_text(owner);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // No access list at all, or a null one, lets everyone in.
    security.has_access_list = GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && present && list;
    if (security.has_access_list) {
        for (DWORD i = 0; i < list->AceCount; ++i) {
            void* ace = nullptr;
            if (GetAce(list, i, &ace)) security.entries.push_back(access_entry(ace));
            else security.entries.push_back({true, {}, ~std::uint32_t{0}});
        }
    }
    out.security = std::move(security);
    return out;
}

// What the path itself shows (a link is seen as a link here, also where opening it would
// reach its target).
std::optional<std::string> path_refusal(const std::filesystem::path& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "cannot be read: " + last_io_error_text();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::string("is not a folder");
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::string("is a link");
    return std::nullopt;
}

std::optional<std::string> refusal_of(const Inspection& inspection) {
    if (!inspection.security) return inspection.failure;
    FolderJudgement judgement = judge_machine_folder(*inspection.security, own_trust());
    if (judgement.verdict == FolderVerdict::Usable) return std::nullopt;
    return std::move(judgement.reason);
}

}  // namespace

std::uint32_t set_own_security(HANDLE opened, std::uint32_t parts, const void* descriptor) {
    // The descriptor's control marks its list protected from inheritance ("D:P"): that is what
    // the object keeps, and nothing is carried onto what lies inside a folder.
    if (!SetKernelObjectSecurity(opened, parts, const_cast<PSECURITY_DESCRIPTOR>(descriptor))) return GetLastError();
    return 0;
}

std::optional<std::string> reset_access_list(HANDLE folder, const OwnSecuritySetter& set) {
    std::string failure;
    const UniqueLocalMemory descriptor = machine_folder_descriptor(failure);
    if (!descriptor) return failure;
    if (const std::uint32_t error = set(folder, DACL_SECURITY_INFORMATION, descriptor.get()))
        return "its access list cannot be reset: " + io_error_text(error);
    return std::nullopt;
}

bool trusted_folder_owner(const std::wstring& owner_sid, const OwnerTrust& trust) {
    if (owner_sid.empty()) return false;
    if (owner_sid == system_sid || owner_sid == administrators_sid) return true;
    return !trust.owners_kept && owner_sid == trust.own_sid;
}

bool system_keeps_file_owners() {
    static const bool kept = [] {
        const auto program_data = known_folder(KnownFolder::ProgramData);
        if (!program_data) return true;
        const UniqueLocalMemory descriptor = descriptor_from_sddl(L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
        if (!descriptor) return true;
        SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
        const std::wstring name = L"vorlent-owner-check-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount64()) + L".tmp";
        // Made new, asked through its own handle and gone when that closes: nobody else's file
        // can answer in its place.
        const UniqueHandle probe(CreateFileW((*program_data / name).c_str(), READ_CONTROL | DELETE, 0, &security, CREATE_NEW,
                                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!probe) return true;
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR read = nullptr;
        if (GetSecurityInfo(probe.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &read) != ERROR_SUCCESS)
            return true;
        const UniqueLocalMemory read_owner(read);
        return sid_text(owner) == administrators_sid;
    }();
    return kept;
}

FolderJudgement judge_machine_folder(const FolderSecurity& security, const OwnerTrust& trust) {
    if (!trusted_folder_owner(security.owner_sid, trust)) return refused("is owned by neither SYSTEM nor Administrators");
    std::optional<std::wstring> outsider;
    if (!security.has_access_list) {
        outsider = L"S-1-1-0";  // Everyone
    } else {
        for (const FolderAccessEntry& entry : security.entries) {
            if (!entry.allows || (entry.mask & changing_rights) == 0 || trusted_writer(entry.sid, trust)) continue;
            outsider = entry.sid.empty() ? std::wstring(L"an unreadable entry") : entry.sid;
            break;
        }
    }
    if (!outsider) return {};
    std::string reason = "can be written or re-permissioned by " + narrow(*outsider);
    // Only a folder of SYSTEM or Administrators has its list put back: an owner that is a
    // user's account could change the permissions again at any time.
    if (security.owner_sid == system_sid || security.owner_sid == administrators_sid)
        return {FolderVerdict::ResetAccessList, std::move(reason)};
    return refused(std::move(reason));
}

std::optional<std::string> machine_folder_refusal(const std::filesystem::path& folder) {
    if (auto refused = path_refusal(folder)) return refused;
    return refusal_of(inspect(folder, 0));
}

std::optional<std::string> prepare_machine_folder(const std::filesystem::path& folder) {
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (folder.has_parent_path() && folder.parent_path() != folder &&
            GetFileAttributesW(folder.parent_path().c_str()) == INVALID_FILE_ATTRIBUTES)
            if (auto refused = prepare_machine_folder(folder.parent_path())) return refused;
        std::string failure;
        const UniqueLocalMemory descriptor = machine_folder_descriptor(failure);
        if (!descriptor) return failure;
        SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
        if (!CreateDirectoryW(folder.c_str(), &security) && GetLastError() != ERROR_ALREADY_EXISTS)
            return "cannot be created: " + last_io_error_text();
    }
    if (auto refused = path_refusal(folder)) return refused;
    Inspection inspection = inspect(folder, WRITE_DAC);
    if (!inspection.handle) inspection = inspect(folder, 0);  // not ours to fix, still to judge
    if (!inspection.security) return inspection.failure;
    const FolderJudgement judgement = judge_machine_folder(*inspection.security, own_trust());
    if (judgement.verdict == FolderVerdict::Usable) return std::nullopt;
    if (judgement.verdict == FolderVerdict::Refused) return judgement.reason;
    if (auto failure = reset_access_list(inspection.handle.get())) return judgement.reason + ", and " + *failure;
    // Judged again as it now stands.
    return refusal_of(inspect(folder, 0));
}

namespace {

// "<name>.untrusted-<yyyymmdd>-<hhmmss>" beside the folder, in UTC; a number is added when
// that name is taken.
std::filesystem::path aside_name(const std::filesystem::path& folder, int attempt) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    std::wstring name = folder.filename().native() + L".untrusted-" + stamp;
    if (attempt > 0) name += L"-" + std::to_wstring(attempt + 1);
    return folder.parent_path() / name;
}

// Opens the object `folder` names itself, a link as a link, never what it leads to, with
// backup semantics (so that the privileges enabled for a take-over grant what they cover);
// the Win32 error, or 0, and the attributes the handle shows. A link that the handle opened on
// it does not show as one was opened through to its target (Wine does so with its host links,
// whatever it is asked): it is not taken, as changing or renaming it would change or rename
// the target.
DWORD open_itself(const std::filesystem::path& folder, DWORD access, UniqueHandle& opened, DWORD* attributes = nullptr) {
    const DWORD named = GetFileAttributesW(folder.c_str());
    opened.reset(CreateFileW(folder.c_str(), access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened) return GetLastError();
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(opened.get(), FileAttributeTagInfo, &info, sizeof info)) return GetLastError();
    if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        opened.reset();
        return ERROR_REPARSE_TAG_INVALID;
    }
    if (attributes) *attributes = info.FileAttributes;
    return 0;
}

// Makes the folder Administrators' and closes it to all but SYSTEM and Administrators, whatever
// its access list said: taking ownership and restoring are what the privileges let SYSTEM and
// administrators do to any file. Its maker can then neither deny us the rename nor change it
// again. The folder alone: what its maker put inside keeps its own security (a hard link there
// is another name of a file elsewhere). The owner goes first, so that a list that cannot be
// set still leaves it ours. A failure is left to the rename to show.
void secure_taken_over(HANDLE folder, const OwnSecuritySetter& set) {
    const UniqueLocalMemory descriptor = descriptor_from_sddl(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    if (!descriptor) return;
    set(folder, OWNER_SECURITY_INFORMATION, descriptor.get());
    set(folder, DACL_SECURITY_INFORMATION, descriptor.get());
}

// A take-over, on the handle it was made through, with the owner and access list the folder had.
struct TakenOver {
    UniqueHandle handle;
    std::vector<unsigned char> had;  // self-relative
};
constexpr SECURITY_INFORMATION owner_and_list = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Takes over what lies at `folder` only when the handle opened on it shows a real folder (see
// taken_over_before_move): the check and the change are made on the one handle, so nothing
// swapped in between is changed. Only a folder whose security could be read first, so that it
// can be put back, is taken over.
TakenOver take_over(const std::filesystem::path& folder, const TakeOverStep& secure) {
    TakenOver taken;
    DWORD attributes = 0;
    if (open_itself(folder, WRITE_OWNER | WRITE_DAC | READ_CONTROL, taken.handle, &attributes) != 0) return {};
    if (!taken_over_before_move(attributes)) return {};
    DWORD size = 0;
    GetKernelObjectSecurity(taken.handle.get(), owner_and_list, nullptr, 0, &size);
    taken.had.resize(size);
    if (size == 0 || !GetKernelObjectSecurity(taken.handle.get(), owner_and_list, taken.had.data(), size, &size)) return {};
    secure(taken.handle.get());
    return taken;
}

// Gives a folder that could not be moved the owner and access list it had. Left taken over, it
// would pass the check at the next start (Administrators' and closed to others) and be used with
// whatever its maker put inside; as it was, it is refused and moved aside again.
void put_back(const TakenOver& taken) {
    if (taken.handle && !taken.had.empty()) set_own_security(taken.handle.get(), owner_and_list, taken.had.data());
}

// Renames the object `folder` names itself (see open_itself); the Win32 error, or 0. Nothing
// in the way is replaced.
DWORD rename_itself(const std::filesystem::path& folder, const std::filesystem::path& target) {
    UniqueHandle handle;
    if (const DWORD error = open_itself(folder, DELETE | SYNCHRONIZE, handle)) return error;
    const std::wstring& name = target.native();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    if (!SetFileInformationByHandle(handle.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return GetLastError();
    return 0;
}

std::uint32_t take_over_and_rename(const std::filesystem::path& folder, const std::filesystem::path& target,
                                   const TakeOverStep& secure) {
    // For this step only: the process's other threads (the service serves nothing yet) never
    // run with them. Backup lets the take-over read the security it may have to put back.
    const EnabledPrivileges privileges({SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME});
    const TakenOver taken = take_over(folder, secure);
    const std::uint32_t error = rename_itself(folder, target);
    if (error != 0) put_back(taken);
    return error;
}

// One move of the folder aside: tried again while it fails for a reason that may pass (a handle
// open on it or inside it, a name taken), within the tries the claim has left (`tries_left`,
// shared by its moves, so that the service's start waits a few seconds at most); the place it
// went, or the refusal's ending.
std::variant<std::filesystem::path, std::string> move_aside(const std::filesystem::path& folder, const MoveAsideSteps& steps,
                                                            int& tries_left) {
    DWORD error = 0;
    int name = 0;
    int tries = 1;
    --tries_left;
    for (;;) {
        const std::filesystem::path target = aside_name(folder, name);
        error = steps.move(folder, target);
        if (error == 0) return target;
        if (error == ERROR_REPARSE_TAG_INVALID)
            return std::string(", and it cannot be moved aside: the system opens this link only through to its target");
        // Another name, at once: only a folder of that name is in the way.
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            if (++name < 10) continue;
            break;
        }
        if (tries_left <= 0) break;
        steps.pause(move_aside_pause);
        --tries_left;
        ++tries;
    }
    return ", and it could not be moved aside (tried " + std::to_string(tries) + (tries == 1 ? " time): " : " times): ") +
           io_error_text(error);
}

}  // namespace

bool taken_over_before_move(std::uint32_t attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TakeOverStep take_over_step(OwnSecuritySetter set) {
    return [set = std::move(set)](HANDLE opened) { secure_taken_over(opened, set); };
}

MoveAsideSteps system_move_aside_steps(TakeOverStep secure) {
    if (!secure) secure = take_over_step();
    return {[secure = std::move(secure)](const std::filesystem::path& folder, const std::filesystem::path& to) {
                return take_over_and_rename(folder, to, secure);
            },
            [](std::chrono::milliseconds pause) { Sleep(static_cast<DWORD>(pause.count())); }};
}

ClaimedFolder claim_machine_folder(const std::filesystem::path& folder, const MoveAsideSteps& steps) {
    ClaimedFolder claimed;
    // A user who made the folder may make it again as soon as it has been moved: a few turns.
    constexpr int most_moves = 3;
    int tries_left = move_aside_tries;
    for (int moves = 0;; ++moves) {
        claimed.refusal = prepare_machine_folder(folder);
        if (!claimed.refusal) return claimed;
        if (moves == most_moves) {
            *claimed.refusal += ", and it was made again each time it was moved aside (" + std::to_string(moves) + " times)";
            return claimed;
        }
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return claimed;  // nothing there to move
        auto moved = move_aside(folder, steps, tries_left);
        if (auto* failed = std::get_if<std::string>(&moved)) {
            *claimed.refusal += *failed;
            return claimed;
        }
        claimed.moved.push_back({std::get<std::filesystem::path>(moved), *claimed.refusal});
    }
}

}  // namespace vorlent::platform

#include "platform/machine_folder.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace vorlent::platform {

namespace {

// Owner Administrators; SYSTEM and Administrators full control, Users read and list; not
// inherited from ProgramData; inherited by everything made inside.
constexpr wchar_t machine_folder_sddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

std::wstring sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return {};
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

}  // namespace

std::optional<std::string> machine_folder_refusal(const std::filesystem::path& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "cannot be read: " + last_io_error_text();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::string("is not a folder");
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::string("is a link");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                               nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return "its owner cannot be read: " + io_error_text(status);
    UniqueLocalMemory descriptor_owner(descriptor);
    if (!owner || !trusted_folder_owner(sid_text(owner), own_user_sid()))
        return std::string("is owned by neither SYSTEM, Administrators nor this program's account");
    return std::nullopt;
}

bool trusted_folder_owner(const std::wstring& owner_sid, const std::wstring& own_sid) {
    if (owner_sid.empty()) return false;
    return owner_sid == L"S-1-5-18" || owner_sid == L"S-1-5-32-544" || owner_sid == own_sid;
}

std::optional<std::string> prepare_machine_folder(const std::filesystem::path& folder) {
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (folder.has_parent_path() && folder.parent_path() != folder &&
            GetFileAttributesW(folder.parent_path().c_str()) == INVALID_FILE_ATTRIBUTES)
            if (auto refused = prepare_machine_folder(folder.parent_path())) return refused;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(machine_folder_sddl, SDDL_REVISION_1, &descriptor, nullptr))
            return "cannot build its access list: " + windows_error_text_from_win32(GetLastError());
        UniqueLocalMemory descriptor_owner(descriptor);
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        if (!CreateDirectoryW(folder.c_str(), &security) && GetLastError() != ERROR_ALREADY_EXISTS)
            return "cannot be created: " + last_io_error_text();
    }
    return machine_folder_refusal(folder);
}

}  // namespace vorlent::platform

/*
 * Copies the process's token into a primary token whose default access list carries a marker
 * entry, and tells whether the calling thread impersonates a token with that mark. The two
 * functions must agree on the list's shape: exactly two entries, the marker's SID first.
 */
#include "marked_token.h"

#include "platform/error_text.h"
#include "platform/token_folders.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace vorlent::testing {

namespace {

constexpr const wchar_t* power_users = L"S-1-5-32-547";

}  // namespace

platform::UniqueHandle marked_token() {
    platform::UniqueHandle own;
    platform::UniqueHandle marked;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.put()) ||
        !DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, marked.put()))
        return {};
    // The token's user keeps its access too: Wine from 10 on checks a token's access list (made
    // from its default one) when a thread opens its own, as Windows does.
    std::wstring user;
    try {
        user = platform::token_user_sid(own.get());
    } catch (const platform::OsError&) {
        return {};
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // For a user S-1-5-21-7 this gives D:(A;;GA;;;S-1-5-32-547)(A;;GA;;;S-1-5-21-7): two allow
    // entries for full access, the marker leading.
    const std::wstring sddl = std::wstring(L"D:(A;;GA;;;") + power_users + L")(A;;GA;;;" + user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return {};
    // access_list will point into this descriptor, so it must stay allocated until
    // SetTokenInformation has copied the list into the token.
    const platform::UniqueLocalMemory descriptor_owner(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL access_list = nullptr;
    TOKEN_DEFAULT_DACL dacl{};
    if (!GetSecurityDescriptorDacl(descriptor, &present, &access_list, &defaulted)) return {};
    dacl.DefaultDacl = access_list;
    if (!SetTokenInformation(marked.get(), TokenDefaultDacl, &dacl, sizeof dacl)) return {};
    return marked;
}

bool thread_acts_with_marked_token() {
    platform::UniqueHandle token;
    // TRUE has the open checked against the process's token instead of the impersonated one. A
    // thread without a token fails here and counts as unmarked.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) return false;
    DWORD size = 0;
    // This call is expected to fail and only reports the size needed.
    GetTokenInformation(token.get(), TokenDefaultDacl, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenDefaultDacl, buffer.data(), size, &size)) return false;
    const PACL access_list = reinterpret_cast<TOKEN_DEFAULT_DACL*>(buffer.data())->DefaultDacl;
    void* entry = nullptr;
    if (!access_list || access_list->AceCount != 2 || !GetAce(access_list, 0, &entry)) return false;
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, &sid)) return false;
    const bool marked = std::wstring(sid) == power_users;
    LocalFree(sid);
    return marked;
}

}  // namespace vorlent::testing

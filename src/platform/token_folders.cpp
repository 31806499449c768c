/*
 * Finds the folders and the SID of the user behind an access token. token_user_folders first
 * compares that user with this process's own to choose how known folders are looked up, then adds
 * TEMP and TMP from the user's environment block. The SID functions share token_user, which throws
 * OsError; own_user_sid and process_user_sid turn that into an empty answer. The profile functions
 * at the end need no token and read the machine's registry.
 */
#include "platform/token_folders.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/seams.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <userenv.h>

#include <sddl.h>

#include <cwchar>
#include <string>
#include <vector>

namespace vorlent::platform {

namespace {

// Returns the raw TOKEN_USER bytes. The SID pointer inside points into this same buffer, so
// callers must keep the buffer alive while they use it.
std::vector<unsigned char> token_user(HANDLE token) {
    auto fail = [] {
        const DWORD code = GetLastError();
        throw OsError("cannot read the token's user: " + windows_error_text_from_win32(code), code);
    };
    DWORD size = 0;
    // This call is expected to fail; it is made for the size it reports. Only a size still at 0
    // means that the token could not be queried.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) fail();
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) fail();
    return buffer;
}

bool is_own_user(HANDLE token) {
    UniqueHandle own;
    // If the own token cannot be opened the answer is false, and the caller then asks for the
    // folders by token, which works from the token alone.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put())) return false;
    auto theirs = token_user(token);
    auto ours = token_user(own.get());
    return EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

std::filesystem::path token_known_folder(const KNOWNFOLDERID& id, HANDLE token, const char* name) {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, token, &raw);
    std::filesystem::path result;
    if (SUCCEEDED(hr) && raw != nullptr) result = std::filesystem::path(raw);
    // The buffer is to be freed whether or not the lookup succeeded; freeing null does nothing.
    CoTaskMemFree(raw);
    if (result.empty()) throw OsError(std::string("cannot resolve the user's ") + name + " folder: " + windows_error_text(hr), hr);
    return result;
}

std::filesystem::path own_known_folder(KnownFolder folder, const char* name) {
    auto path = known_folder(folder);
    if (!path || path->empty())
        throw OsError(std::string("cannot resolve the user's ") + name + " folder", ERROR_PATH_NOT_FOUND);
    return *path;
}

// Holds the block for one scope. When the constructor throws, the destructor does not run, so only
// a block that was really made is destroyed.
class EnvironmentBlock {
public:
    explicit EnvironmentBlock(HANDLE token) {
        // FALSE keeps this process's own variables from being merged into the block.
        if (!CreateEnvironmentBlock(&block_, token, FALSE)) {
            const DWORD code = GetLastError();
            throw OsError("cannot read the user's environment: " + windows_error_text_from_win32(code), code);
        }
    }
    ~EnvironmentBlock() { DestroyEnvironmentBlock(block_); }
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    const wchar_t* text() const { return static_cast<const wchar_t*>(block_); }

private:
    void* block_ = nullptr;
};

}  // namespace

std::optional<std::filesystem::path> environment_block_variable(const wchar_t* block, const std::wstring& name) {
    // Each step skips one string and its terminator; the empty string after the last entry ends
    // the walk.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text(entry);
        // The search starts at 1 because Windows keeps entries whose name itself begins with an
        // equals sign: in "=C:=C:\work" the name is "=C:".
        const auto equals = text.find(L'=', 1);
        if (equals == std::wstring::npos || _wcsicmp(text.substr(0, equals).c_str(), name.c_str()) != 0) continue;
        const std::wstring value = text.substr(equals + 1);
        if (value.empty()) return std::nullopt;
        // Returned sizes count the terminator: a result of C:\Temp reports 8, and the resize below
        // keeps 7 characters. When expansion fails, or needs more room on the second call than the
        // first one said, the unexpanded value is returned.
        const DWORD size = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        if (size == 0) return std::filesystem::path(value);
        std::wstring expanded(size, L'\0');
        const DWORD got = ExpandEnvironmentStringsW(value.c_str(), expanded.data(), size);
        if (got == 0 || got > size) return std::filesystem::path(value);
        expanded.resize(got - 1);
        return std::filesystem::path(expanded);
    }
    return std::nullopt;
}

UserTempFolders user_temp_folders(HANDLE token) {
    auto temp = seams::user_temp_override(L"TEMP");
    auto tmp = seams::user_temp_override(L"TMP");
    // One override is enough to skip the environment block, and the other variable then counts as
    // absent.
    if (temp || tmp) return {temp, tmp};
    const EnvironmentBlock environment(token);
    return {environment_block_variable(environment.text(), L"TEMP"), environment_block_variable(environment.text(), L"TMP")};
}

UserTempFolders own_user_temp_folders() {
    UniqueHandle token;
    // CreateEnvironmentBlock needs the right to duplicate a primary token besides querying it, so
    // TOKEN_QUERY alone, as in own_user_sid, would not do here.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, token.put())) {
        const DWORD code = GetLastError();
        throw OsError("cannot open this process's token: " + windows_error_text_from_win32(code), code);
    }
    return user_temp_folders(token.get());
}

TokenUserFolders token_user_folders(HANDLE token) {
    TokenUserFolders folders;
    if (is_own_user(token)) {
        folders.roaming_app_data = own_known_folder(KnownFolder::RoamingAppData, "roaming application data");
        folders.local_app_data = own_known_folder(KnownFolder::LocalAppData, "local application data");
        folders.profile = own_known_folder(KnownFolder::Profile, "profile");
    } else {
        folders.roaming_app_data = token_known_folder(FOLDERID_RoamingAppData, token, "roaming application data");
        folders.local_app_data = token_known_folder(FOLDERID_LocalAppData, token, "local application data");
        folders.profile = token_known_folder(FOLDERID_Profile, token, "profile");
    }
    const UserTempFolders temp = user_temp_folders(token);
    folders.temp = temp.temp;
    folders.tmp = temp.tmp;
    return folders;
}

std::wstring token_user_sid(HANDLE token) {
    auto user = token_user(token);
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        const DWORD code = GetLastError();
        throw OsError("cannot read the token's user: " + windows_error_text_from_win32(code), code);
    }
    // Takes over the text that ConvertSidToStringSidW allocated. The returned string is built
    // before this owner is destroyed, so it copies from live memory.
    UniqueLocalMemory owner(text);
    return text;
}

std::wstring own_user_sid() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    try {
        return token_user_sid(token.get());
    } catch (const OsError&) {
        return {};
    }
}

std::optional<std::wstring> process_user_sid(DWORD pid) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    UniqueHandle token;
    // The order matters: the token is only asked for once the process handle is known to be open.
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) return std::nullopt;
    try {
        return token_user_sid(token.get());
    } catch (const OsError&) {
        return std::nullopt;
    }
}

namespace {
constexpr const wchar_t* profile_list_key = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList)";
}

std::optional<std::filesystem::path> default_profile_folder() {
    wchar_t value[MAX_PATH * 2];
    // Counted in bytes, not characters. A value too long for the buffer makes the call fail and
    // gives nullopt.
    DWORD size = sizeof value;
    // A REG_EXPAND_SZ value is expanded and then counts as REG_SZ.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, profile_list_key, L"Default", RRF_RT_REG_SZ, nullptr, value, &size) !=
            ERROR_SUCCESS ||
        value[0] == L'\0')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::map<std::wstring, std::filesystem::path> recorded_profiles() {
    std::map<std::wstring, std::filesystem::path> profiles;
    UniqueRegKey list;
    // Without the key the result is an empty map, not an error.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, profile_list_key, 0, KEY_READ, list.put()) != ERROR_SUCCESS)
        return profiles;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // Set anew each round, because the call overwrites it with the length of the name it
        // found.
        DWORD name_size = static_cast<DWORD>(std::size(name));
        // The index has no upper bound of its own: the loop ends at the first failure, normally
        // the report that no more subkeys exist.
        if (RegEnumKeyExW(list.get(), i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        wchar_t value[MAX_PATH * 2];
        DWORD value_size = sizeof value;
        // A REG_EXPAND_SZ value is expanded and then counts as REG_SZ.
        if (RegGetValueW(list.get(), name, L"ProfileImagePath", RRF_RT_REG_SZ, nullptr, value,
                         &value_size) != ERROR_SUCCESS)
            continue;
        // A subkey with no readable path, or an empty one, is left out and the walk goes on to the
        // next.
        if (value[0] != L'\0') profiles.emplace(name, std::filesystem::path(value));
    }
    return profiles;
}

}  // namespace vorlent::platform

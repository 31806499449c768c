/*
 * Translates paths between Wine's drives and the host's names with two functions that Wine's
 * kernel32 exports, and uses the host names to run ln, rm and chmod there. A started host program
 * proves nothing by itself, so the link and permission helpers poll through the Windows API until
 * the change shows, sleeping 50 ms up to 100 times, about five seconds. Where host_path gives
 * nullopt, those helpers stop before starting anything.
 */
#include "host_links.h"

#include "platform/environment.h"
#include "platform/handles.h"
#include "platform/long_path.h"
#include "platform/process.h"
#include "platform/text.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace vorlent::testing {

std::optional<std::wstring> host_path(const std::filesystem::path& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    // Looked up at run time: Windows' own kernel32 lacks this export, so a direct import would
    // keep the program from loading there.
    auto to_unix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return std::nullopt;
    char* name = to_unix(platform::long_path(path).c_str());  // names as written
    if (!name) return std::nullopt;
    std::wstring result = platform::widen(name);
    // Wine allocates the name on the process heap and leaves it to the caller; result already
    // holds its own wide copy.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::wstring windows_path(const std::filesystem::path& host_path) {
    const std::wstring text = host_path.wstring();
    // A leading slash marks a host path; text such as C:\x passes through unchanged, as does a
    // host path Wine cannot name.
    if (text.empty() || text.front() != L'/') return text;
    using DosName = wchar_t*(__cdecl*)(const char*);
    auto to_dos = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!to_dos) return text;
    wchar_t* name = to_dos(platform::narrow(text).c_str());
    if (!name) return text;
    std::wstring result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::optional<std::wstring> through_drive_z(const std::filesystem::path& path) {
    // Wine names a path by its nearest drive (C: for the prefix's own folders), so Z:'s name
    // of the prefix is asked for, and the path's place on C: put below it.
    const std::wstring text = path.wstring();
    const auto prefix = platform::get_env("WINEPREFIX");
    if (!prefix || text.size() < 3 || platform::ascii_lower(text.substr(0, 3)) != L"c:\\") return std::nullopt;
    const std::wstring prefix_name = windows_path(platform::path_from_utf8(*prefix));
    if (!platform::ascii_lower(prefix_name).starts_with(L"z:\\")) return std::nullopt;
    return prefix_name + L"\\drive_c" + text.substr(2);
}

bool run_host(const wchar_t* program, const std::vector<std::wstring>& arguments) {
    std::wstring command = platform::build_command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, hence the mutable buffer. True means only
    // that the program started: its exit code is not read.
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    platform::UniqueHandle process(info.hProcess), thread(info.hThread);
    // Wine may hand back a handle of a host program that cannot be waited on; callers check
    // the program's effect instead.
    WaitForSingleObject(process.get(), 10000);
    return true;
}

bool make_host_link(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto unix_link = host_path(link);
    auto unix_target = host_path(target);
    // ln takes the target before the link name, the reverse of this function's parameters.
    if (!unix_link || !unix_target || !run_host(windows_path(L"/bin/ln").c_str(), {L"-s", *unix_target, *unix_link})) return false;
    // Wine hands a host program over without waiting for its end, so wait for the link itself.
    for (int tries = 0; tries < 100; ++tries) {
        if (GetFileAttributesW(platform::long_path(link).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(50);
    }
    return false;
}

void remove_host_link(const std::filesystem::path& link) {
    auto unix_link = host_path(link);
    if (!unix_link || !run_host(windows_path(L"/bin/rm").c_str(), {L"-f", *unix_link})) return;
    for (int tries = 0; tries < 100 && GetFileAttributesW(platform::long_path(link).c_str()) != INVALID_FILE_ATTRIBUTES; ++tries)
        Sleep(50);
}

namespace {

bool everyone_may_write(const std::filesystem::path& folder) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return false;
    platform::UniqueLocalMemory owner(descriptor);
    PSID everyone = nullptr;
    if (!list || !ConvertStringSidToSidW(L"S-1-1-0", &everyone)) return false;
    platform::UniqueLocalMemory everyone_owner(everyone);
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* ace = nullptr;
        // The type is checked before the cast, since other entry types may be laid out
        // differently; deny entries are passed over, not weighed.
        if (!GetAce(list, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The SID is stored inline from SidStart on, so that field's address serves as the SID.
        if (EqualSid(&allowed->SidStart, everyone) && (allowed->Mask & FILE_ADD_FILE)) return true;
    }
    return false;
}

}  // namespace

bool open_to_everyone_on_host(const std::filesystem::path& folder) {
    auto unix_folder = host_path(folder);
    if (!unix_folder || !run_host(windows_path(L"/bin/chmod").c_str(), {L"o+w", *unix_folder})) return false;
    // As for links: the host program's end cannot be waited for, its effect can.
    for (int tries = 0; tries < 100; ++tries) {
        if (everyone_may_write(folder)) return true;
        Sleep(50);
    }
    return false;
}

}  // namespace vorlent::testing

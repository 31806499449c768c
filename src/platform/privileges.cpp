/*
 * Switches named privileges on in the process token and restores them at scope end. The
 * constructor builds the wanted list with privileges_of and lets Windows record in previous_ what
 * it changed; the destructor hands that record back. The token is shared by the whole process, so
 * overlapping scopes need to end in reverse order. privilege_enabled reads the token afresh and
 * uses none of this state.
 */
#include "platform/privileges.h"

namespace vorlent::platform {

namespace {

std::vector<unsigned char> privileges_of(std::initializer_list<const wchar_t*> names, DWORD attributes) {
    std::vector<unsigned char> buffer(sizeof(TOKEN_PRIVILEGES) + names.size() * sizeof(LUID_AND_ATTRIBUTES));
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    privileges->PrivilegeCount = 0;
    for (const wchar_t* name : names) {
        LUID_AND_ATTRIBUTES& entry = privileges->Privileges[privileges->PrivilegeCount];
        // An unknown name leaves the count as it is, so the next name reuses the slot; the lower
        // count later keeps all_enabled_ false.
        if (!LookupPrivilegeValueW(nullptr, name, &entry.Luid)) continue;
        entry.Attributes = attributes;
        ++privileges->PrivilegeCount;
    }
    return buffer;
}

}  // namespace

EnabledPrivileges::EnabledPrivileges(std::initializer_list<const wchar_t*> names) {
    // On failure previous_ stays empty, so the destructor has nothing to undo and enabled() is
    // false.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.put())) return;
    std::vector<unsigned char> wanted = privileges_of(names, SE_PRIVILEGE_ENABLED);
    // Windows records only privileges it changed, so a buffer as large as the request is enough.
    previous_.resize(wanted.size());
    DWORD size = static_cast<DWORD>(previous_.size());
    // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks one of them; those it has are
    // enabled, and `previous_` lists the ones changed, to be put back.
    const BOOL adjusted = AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(wanted.data()),
                                                static_cast<DWORD>(wanted.size()),
                                                reinterpret_cast<TOKEN_PRIVILEGES*>(previous_.data()), &size);
    // Read before any other call can overwrite it; success alone does not tell whether all were
    // assigned.
    const DWORD result = GetLastError();
    if (!adjusted) {
        previous_.clear();
        return;
    }
    all_enabled_ = result == ERROR_SUCCESS &&
                   reinterpret_cast<TOKEN_PRIVILEGES*>(wanted.data())->PrivilegeCount == names.size();
}

EnabledPrivileges::~EnabledPrivileges() {
    // A count of zero means that nothing was changed, for example because an outer scope had
    // already enabled the privileges; they stay enabled for it.
    if (previous_.empty() || reinterpret_cast<TOKEN_PRIVILEGES*>(previous_.data())->PrivilegeCount == 0) return;
    AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(previous_.data()), 0, nullptr, nullptr);
}

bool privilege_enabled(const wchar_t* name) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    LUID wanted{};
    if (!LookupPrivilegeValueW(nullptr, name, &wanted)) return false;
    DWORD size = 0;
    // This call is expected to fail; it only reports the buffer size needed.
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
        if (entry.Luid.LowPart == wanted.LowPart && entry.Luid.HighPart == wanted.HighPart)
            return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    return false;
}

}  // namespace vorlent::platform

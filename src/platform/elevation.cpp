/*
 * Answers two questions about administrator rights: whether this process has them now, and whether
 * the user behind a given token has or could obtain them. For a token, the rights are first
 * queried into a plain struct and then judged by a function that makes no system call. An override
 * from the seams, when set, is returned before any token is looked at.
 */
#include "platform/elevation.h"

#include "platform/handles.h"
#include "platform/seams.h"

#include <windows.h>
#include <shlobj.h>

namespace vorlent::platform {

bool is_elevated() {
    if (auto forced = seams::elevation_override()) return *forced;
    UniqueHandle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
            return elevation.TokenIsElevated != 0;
    }
    return IsUserAnAdmin() != FALSE;
}

TokenRights token_rights(HANDLE token) {
    TokenRights rights;
    if (!token) return rights;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        rights.elevated = elevation.TokenIsElevated != 0;
    // Queried apart from the elevation flag, so that when one query fails the other answer is
    // still kept.
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    if (GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)) rights.elevation_type = type;
    return rights;
}

bool may_administer(const TokenRights& rights) {
    // An elevation that could not be queried counts as not elevated here, and the token type then
    // decides alone.
    if (rights.elevated.value_or(false)) return true;
    // Only an administrator's split token has a limited half.
    return rights.elevation_type == TokenElevationTypeLimited;
}

bool token_may_administer(HANDLE token) {
    if (auto forced = seams::client_rights_override()) return *forced;
    return may_administer(token_rights(token));
}

}  // namespace vorlent::platform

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

bool token_may_administer(HANDLE token) {
    if (auto forced = seams::client_rights_override()) return *forced;
    if (!token) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated)
        return true;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    // Only an administrator's split token has a limited half.
    return GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size) && type == TokenElevationTypeLimited;
}

}  // namespace vorlent::platform

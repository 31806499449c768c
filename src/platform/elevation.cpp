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

}  // namespace vorlent::platform

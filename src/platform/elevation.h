#pragma once

#include <windows.h>

namespace vorlent::platform {

// True when the current process token reports elevation (TokenElevation); when the token
// cannot be opened or queried, the answer of IsUserAnAdmin. Asked afresh at every call.
bool is_elevated();

// True when `token` (opened with TOKEN_QUERY) is elevated, or is the limited token of an
// administrator, who could elevate: the user behind it may change the machine. A standard
// user's token, or one that cannot be queried, gives false. Tests present a standard user
// through the client-rights seam.
bool token_may_administer(HANDLE token);

}  // namespace vorlent::platform

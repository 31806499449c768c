#pragma once

#include <windows.h>

#include <optional>

namespace vorlent::platform {

// True when the current process token reports elevation (TokenElevation); when the token
// cannot be opened or queried, the answer of IsUserAnAdmin. Asked afresh at every call.
bool is_elevated();

// What a token says of its rights; none where it could not be queried.
struct TokenRights {
    std::optional<bool> elevated;                      // TokenElevation
    std::optional<TOKEN_ELEVATION_TYPE> elevation_type;  // TokenElevationType
};
TokenRights token_rights(HANDLE token);

// True when the token is elevated, or is the limited token of an administrator, who could
// elevate: the user behind it may change the machine. A standard user's token (default type,
// not elevated), or one that could not be queried, gives false.
bool may_administer(const TokenRights& rights);

// may_administer over the token's rights (`token` opened with TOKEN_QUERY; none gives false).
// Tests present a standard user or an administrator through the client-rights seam.
bool token_may_administer(HANDLE token);

}  // namespace vorlent::platform

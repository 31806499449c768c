#pragma once

namespace vorlent::platform {

// True when the current process token reports elevation (TokenElevation); when the token
// cannot be opened or queried, the answer of IsUserAnAdmin. Asked afresh at every call.
bool is_elevated();

}  // namespace vorlent::platform

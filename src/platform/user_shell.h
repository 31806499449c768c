#pragma once
// The user's own desktop shell, through which an elevated program starts what the user's
// unelevated programs could have chosen (a per-user uninstaller, the user's default browser).
// Such a program runs with the shell's token, at the level the user's own programs run at,
// never with this process's elevated one: whatever it does, those programs could do already.

#include "platform/handles.h"

#include <string>

namespace vorlent::platform {

struct ShellToken {
    UniqueHandle token;   // a primary token, when there is one
    std::string failure;  // why there is none
};

// The token of the process that owns the shell's window (Explorer; without one, the desktop's
// window), duplicated as a primary token, when that process runs as this process's own user. Under another user's shell (an
// administrator's name and password typed into a standard user's prompt) there is none: that
// user is not the one whose per-user entries this program reads.
ShellToken shell_user_token();

}  // namespace vorlent::platform

#include "platform/user_shell.h"

#include "platform/error_text.h"
#include "platform/seams.h"
#include "platform/token_folders.h"

namespace vorlent::platform {

namespace {

constexpr DWORD primary_token_rights =
    TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

ShellToken no_shell(std::string why) { return {UniqueHandle(), std::move(why)}; }

ShellToken primary_copy(HANDLE source) {
    ShellToken shell;
    if (!DuplicateTokenEx(source, primary_token_rights, nullptr, SecurityImpersonation, TokenPrimary, shell.token.put()))
        return no_shell("the shell's token cannot be copied: " + last_io_error_text());
    return shell;
}

}  // namespace

ShellToken shell_user_token() {
    if (auto given = seams::shell_token_override()) {
        if (!*given) return no_shell("no desktop shell runs for this user");
        return primary_copy(static_cast<HANDLE>(*given));
    }
    // Wine names no shell window; there the desktop's window belongs to its shell (explorer.exe),
    // where on Windows it is the system's, which the user check below turns away.
    HWND shell_window = GetShellWindow();
    if (!shell_window) shell_window = GetDesktopWindow();
    DWORD pid = 0;
    if (!shell_window || !GetWindowThreadProcessId(shell_window, &pid) || pid == 0)
        return no_shell("no desktop shell runs for this user");
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    UniqueHandle token;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put()))
        return no_shell("the desktop shell's token cannot be opened: " + last_io_error_text());
    std::wstring shell_user;
    try {
        shell_user = token_user_sid(token.get());
    } catch (const OsError& failure) {
        return no_shell(failure.what());
    }
    if (shell_user.empty() || shell_user != own_user_sid()) return no_shell("the desktop shell runs as another user");
    return primary_copy(token.get());
}

}  // namespace vorlent::platform

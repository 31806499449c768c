/*
 * Obtains a token of the user's desktop shell and uses it to start a program or to switch a
 * thread's identity. The way to the token runs from the shell's window to its process and that
 * process's token, then through a check of the user and a check of the level, and only then to the
 * duplicate that callers receive. Failures, including the OsError exceptions caught here, come
 * back as text. Test seams can replace the token, its level or the one-level answer.
 */
#include "platform/user_shell.h"

#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/seams.h"
#include "platform/text.h"
#include "platform/token_folders.h"

#include <vector>

namespace vorlent::platform {

namespace {

// Starting a process with a token needs the query, duplicate and assign-primary rights on it;
// impersonating a primary token needs query and duplicate.
constexpr DWORD primary_token_rights =
    TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

ShellToken no_shell(std::string why) { return {UniqueHandle(), std::move(why)}; }

ShellToken primary_copy(HANDLE source) {
    ShellToken shell;
    if (!DuplicateTokenEx(source, primary_token_rights, nullptr, SecurityImpersonation, TokenPrimary, shell.token.put()))
        return no_shell("the shell's token cannot be copied: " + last_io_error_text());
    return shell;
}

std::optional<DWORD> integrity_of(HANDLE token) {
    DWORD size = 0;
    // This call is meant to fail: it only reports the size, as a label ends in a SID of variable
    // length.
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return std::nullopt;
    // The SID pointer leads into `buffer`, so the level must be read before the buffer goes away.
    PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    if (!label || !IsValidSid(label) || *GetSidSubAuthorityCount(label) == 0) return std::nullopt;
    // The level is the SID's last sub-authority: S-1-16-8192 gives 8192, medium integrity. The
    // count was checked above, because zero minus one would wrap to a huge index.
    return *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1);
}

// The shell's level as the token shows it, or as a test presents it.
struct JudgedLevel {
    std::optional<TokenLevel> level;
    bool one_level_system = false;
};
JudgedLevel level_to_judge(HANDLE token) {
    // A level given by a test replaces the whole answer, so the token itself is not queried.
    if (auto given = seams::shell_token_level_override())
        return {TokenLevel{static_cast<TOKEN_ELEVATION_TYPE>(given->elevation_type), given->integrity, given->session},
                given->one_level_system};
    return {token_level(token), system_runs_every_process_at_one_level()};
}

// The copy, once the shell's level says it may stand for the user's unelevated programs.
ShellToken judged_copy(HANDLE token) {
    const JudgedLevel judged = level_to_judge(token);
    if (!judged.level) return no_shell("the desktop shell's token cannot be read: " + last_io_error_text());
    DWORD own_session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &own_session))
        return no_shell("this program's session cannot be read: " + last_io_error_text());
    // The refusal is decided before anything is duplicated, so a refused shell never yields a
    // usable token.
    if (auto refused = shell_token_refusal(*judged.level, own_session, judged.one_level_system)) return no_shell(*refused);
    return primary_copy(token);
}

}  // namespace

// All three parts or nothing: a level with one part left at its default could pass for an ordinary
// one.
std::optional<TokenLevel> token_level(HANDLE token) {
    TokenLevel level;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevationType, &level.elevation_type, sizeof level.elevation_type, &size))
        return std::nullopt;
    if (!GetTokenInformation(token, TokenSessionId, &level.session, sizeof level.session, &size)) return std::nullopt;
    const auto integrity = integrity_of(token);
    if (!integrity) return std::nullopt;
    level.integrity = *integrity;
    return level;
}

std::optional<std::string> shell_token_refusal(const TokenLevel& shell, DWORD own_session, bool one_level_system) {
    // The session comes first, so the one-level exception below cannot let in a shell of another
    // session.
    if (shell.session != own_session)
        return "the desktop shell runs in another session (" + std::to_string(shell.session) + ", this program's is " +
               std::to_string(own_session) + ")";
    // There every program of the user runs at this one level: the shell's raises nothing.
    if (one_level_system && shell.integrity <= SECURITY_MANDATORY_HIGH_RID) return std::nullopt;
    // The exception above ends at high integrity (12288): a Full token at system level (16384) is
    // refused here even on a one-level system.
    if (shell.elevation_type == TokenElevationTypeFull) return std::string("the desktop shell runs elevated");
    // A token of Default or Limited type gets past the check above whatever its integrity, so the
    // level is tested as well: 8192 passes, 8448 does not.
    if (shell.integrity > SECURITY_MANDATORY_MEDIUM_RID)
        return "the desktop shell runs above medium integrity (level " + std::to_string(shell.integrity) + ")";
    return std::nullopt;
}

bool runs_every_process_at_one_level(const TokenLevel& own, std::optional<DWORD> linked_integrity) {
    // With this process at 12288, a linked token at 8192 gives false and one at 12288 gives true.
    // An unknown linked level gives false, which keeps the stricter rule for the shell.
    return own.elevation_type == TokenElevationTypeFull && linked_integrity && *linked_integrity >= own.integrity;
}

bool system_runs_every_process_at_one_level() {
    if (auto given = seams::one_level_system_override()) return *given;
    // Worked out on the first call and kept for the process's life. The test's answer is looked up
    // before this, so it is never stored here.
    static const bool one_level = [] {
        UniqueHandle own;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put())) return false;
        const auto level = token_level(own.get());
        if (!level) return false;
        TOKEN_LINKED_TOKEN linked{};
        DWORD size = 0;
        std::optional<DWORD> linked_integrity;
        if (GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof linked, &size)) {
            // The query hands over an open handle that the caller must close, so it gets an owner
            // at once.
            const UniqueHandle linked_token(linked.LinkedToken);
            linked_integrity = integrity_of(linked_token.get());
        }
        return runs_every_process_at_one_level(*level, linked_integrity);
    }();
    return one_level;
}

ShellToken shell_user_token() {
    // A test's token skips the search for the window and the comparison of users, but its level is
    // still judged. An override that holds null plays a desktop without a shell.
    if (auto given = seams::shell_token_override()) {
        if (!*given) return no_shell("no desktop shell runs for this user");
        return judged_copy(static_cast<HANDLE>(*given));
    }
    // Wine names no shell window; there the desktop's window belongs to its shell (explorer.exe),
    // where on Windows it is the system's, which the user check below turns away.
    HWND shell_window = GetShellWindow();
    if (!shell_window) shell_window = GetDesktopWindow();
    DWORD pid = 0;
    if (!shell_window || !GetWindowThreadProcessId(shell_window, &pid) || pid == 0)
        return no_shell("no desktop shell runs for this user");
    // Limited query access is enough to open a process's token and asks for less than full query
    // access would.
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    UniqueHandle token;
    // Query serves the user and level checks, duplicate the copy made at the end.
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put()))
        return no_shell("the desktop shell's token cannot be opened: " + last_io_error_text());
    std::wstring shell_user;
    try {
        shell_user = token_user_sid(token.get());
    } catch (const OsError& failure) {
        return no_shell(failure.what());
    }
    // An empty SID is refused by itself, so that two unreadable users can never count as the same
    // one.
    if (shell_user.empty() || shell_user != own_user_sid()) return no_shell("the desktop shell runs as another user");
    return judged_copy(token.get());
}

std::optional<std::string> open_address_as_shell_user(std::string_view address) {
    const ShellToken shell = shell_user_token();
    if (!shell.token) return shell.failure;
    try {
        // `shell` owns the token and stays in scope until the start has returned.
        start_detached_with_token(shell.token.get(), system_tool(L"rundll32.exe"),
                                  {L"url.dll,FileProtocolHandler", widen(address)});
    } catch (const OsError& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

ActingAsTokenUser::ActingAsTokenUser(HANDLE primary_token) {
    // The earlier identity has to be saved before it is replaced. Having no thread token is the
    // usual case and no failure: `previous_` then stays empty. TRUE has the access check made
    // against the process's identity instead of the one the thread currently acts under.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, previous_.put()) && GetLastError() != ERROR_NO_TOKEN) {
        failure_ = "this thread's identity cannot be read: " + last_io_error_text();
        return;
    }
    if (!ImpersonateLoggedOnUser(primary_token)) {
        failure_ = "cannot act as the desktop shell's user: " + last_io_error_text();
        return;
    }
    acting_ = true;
}

ActingAsTokenUser::~ActingAsTokenUser() {
    // After a failed constructor the thread was not switched, so there is nothing to undo. A null
    // thread argument means the calling thread, so the object must be destroyed on the thread that
    // created it.
    if (!acting_) return;
    // Back to the identity the thread had (none: the process's own).
    if (!SetThreadToken(nullptr, previous_.get())) RevertToSelf();
}

}  // namespace vorlent::platform

#pragma once
// The user's own desktop shell, through which an elevated program starts what the user's
// unelevated programs could have chosen (a per-user uninstaller, the user's default browser,
// the handler of a web address) and deletes what they could have named (a per-user entry's
// leftovers). Such work runs with the shell's token, at the level the user's own programs run
// at, never with this process's elevated one: whatever it does, those programs could do
// already. A shell token that is itself raised would undo that, so it is refused.

#include "platform/handles.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::platform {

struct ShellToken {
    UniqueHandle token;   // a primary token, when there is one
    std::string failure;  // why there is none
};

// The token of the process that owns the shell's window (Explorer; without one, the desktop's
// window), duplicated as a primary token, when that process runs as this process's own user
// at the user's usual level (shell_token_refusal). Under another user's shell (an
// administrator's name and password typed into a standard user's prompt) there is none: that
// user is not the one whose per-user entries this program reads.
ShellToken shell_user_token();

// What a token shows of the level its programs run at.
struct TokenLevel {
    TOKEN_ELEVATION_TYPE elevation_type = TokenElevationTypeDefault;
    DWORD integrity = 0;  // the mandatory label's RID (SECURITY_MANDATORY_MEDIUM_RID, …)
    DWORD session = 0;
};
// The level of a token opened with TOKEN_QUERY; none when it cannot be read.
std::optional<TokenLevel> token_level(HANDLE token);

// Why a shell's token must not stand for the user's unelevated programs, or none when it may:
// an elevated one (Full type), one above medium integrity and one of another session than
// `own_session` would raise what those programs chose. Where the system runs every process at
// one level (`one_level_system`), a Full, high-integrity token of this session raises nothing
// (no program of the user runs lower) and is taken.
std::optional<std::string> shell_token_refusal(const TokenLevel& shell, DWORD own_session, bool one_level_system);

// Whether the system runs every process at one level, from this process's token and the
// integrity of its linked token: an elevated token (Full type) whose linked token is not below
// it. Under Wine it is (every token is Full and high, the linked one too); on Windows with UAC
// the linked token is medium, and with UAC off this process's token is of Default type.
bool runs_every_process_at_one_level(const TokenLevel& own, std::optional<DWORD> linked_integrity);
// The same, asked of this process's token once per process.
bool system_runs_every_process_at_one_level();

// Has the user's own shell open a web or mail address: rundll32 url.dll,FileProtocolHandler
// from the System folder, started with the shell's token, so the handler the user's classes
// name runs at the user's level. Why it could not, or none once it started.
std::optional<std::string> open_address_as_shell_user(std::string_view address);

// Makes the calling thread act as the token's user (an impersonation copy of a primary token)
// until it goes out of scope, when the thread's previous identity is put back, also when an
// exception passes. `failure` says why the thread could not act so; it then acts as before.
class ActingAsTokenUser {
public:
    explicit ActingAsTokenUser(HANDLE primary_token);
    ~ActingAsTokenUser();
    ActingAsTokenUser(const ActingAsTokenUser&) = delete;
    ActingAsTokenUser& operator=(const ActingAsTokenUser&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }

private:
    UniqueHandle previous_;  // the thread's own token before, when it had one
    bool acting_ = false;
    std::optional<std::string> failure_;
};

}  // namespace vorlent::platform

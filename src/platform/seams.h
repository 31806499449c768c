#pragma once
// Test seams. The programs link seams_product.cpp, whose answers are always "no override";
// test programs link their own definitions (tests/support) so that they can present, say,
// a non-elevated process or redirected user folders, which Wine cannot give them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorlent::platform {
enum class KnownFolder;
}

namespace vorlent::platform::seams {

std::optional<bool> elevation_override();
// Whether the client of a privileged request may change the machine (its token elevated or
// an administrator's); none means ask the client's token.
std::optional<bool> client_rights_override();
std::optional<std::filesystem::path> known_folder_override(KnownFolder folder);
// TEMP or TMP of the user's environment as the system keeps it (none: ask the system).
std::optional<std::filesystem::path> user_temp_override(const wchar_t* name);
// The user a client process of the service pipe counts as, in place of its token's user (none:
// ask the token). Under Wine every process runs as one user.
std::optional<std::wstring> client_user_override(std::uint32_t pid);
// The token of the user's desktop shell (platform/user_shell.h): none means ask the shell; a
// test answers with a token handle it keeps, or with a null handle for "no such shell".
std::optional<void*> shell_token_override();
// What the shell's token shows of its level (platform/user_shell.h: TokenLevel) and whether
// this system runs every process at one level; none means ask the token and the system.
struct ShellTokenLevel {
    std::uint32_t elevation_type = 1;  // TOKEN_ELEVATION_TYPE: 1 default, 2 full, 3 limited
    std::uint32_t integrity = 0x2000;  // the mandatory label's RID
    std::uint32_t session = 0;
    bool one_level_system = false;
};
std::optional<ShellTokenLevel> shell_token_level_override();
// Whether this system runs every process at one level (platform/user_shell.h); none means
// ask this process's token. Under Wine it does.
std::optional<bool> one_level_system_override();
// The owner presented for the other end of every TCP connection looked up
// (platform/tcp_peer.h): its process, 0 for "no such connection", and when its socket was made
// (FILETIME units; none: the table does not say). None means read the system's table.
struct ConnectionOwner {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> socket_created;
};
std::optional<ConnectionOwner> connection_owner_override();
// Told of each child that run_process has just created, before it does anything more with it:
// a test can end its own process there, as a program killed at that moment ends.
void child_created();
// An error that the process start of platform/process.h about to be tried fails with, before the
// system is asked (none: the system is asked), so that a test can present the failures Wine gives
// only on a busy machine.
std::optional<std::uint32_t> process_start_failure();
// Told of each output pipe that run_process has just made, before this process joins it: a test
// can open it there by its name, as another process could, or read the security it was given.
void output_pipe_made(const std::wstring& name, void* pipe);
// A failure status (NTSTATUS) that the system's random number generator gives in place of
// numbers (none: the generator is asked), so that a test can present a failure it never has.
std::optional<std::int32_t> random_source_failure();

}  // namespace vorlent::platform::seams

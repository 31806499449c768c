/*
 * Answers each override and failure seam with an empty optional and makes the two notifications do
 * nothing, so a caller that asks here first goes on to the real system call. tcp_peer_process, for
 * example, then reads the connection table. Nothing is stored, so the calls may come in any order.
 */
#include "platform/known_folders.h"
#include "platform/seams.h"

namespace vorlent::platform::seams {

std::optional<bool> elevation_override() { return std::nullopt; }

std::optional<bool> client_rights_override() { return std::nullopt; }

std::optional<std::filesystem::path> known_folder_override(KnownFolder) { return std::nullopt; }

std::optional<std::filesystem::path> user_temp_override(const wchar_t*) { return std::nullopt; }

std::optional<std::wstring> client_user_override(std::uint32_t) { return std::nullopt; }

std::optional<void*> shell_token_override() { return std::nullopt; }

std::optional<ShellTokenLevel> shell_token_level_override() { return std::nullopt; }

std::optional<bool> one_level_system_override() { return std::nullopt; }

std::optional<ConnectionOwner> connection_owner_override() { return std::nullopt; }

void child_created() {}

std::optional<std::uint32_t> process_start_failure() { return std::nullopt; }

void output_pipe_made(const std::wstring&, void*) {}

std::optional<std::int32_t> random_source_failure() { return std::nullopt; }

}  // namespace vorlent::platform::seams

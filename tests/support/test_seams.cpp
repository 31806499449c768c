/*
 * Holds the answers that tests force on the platform layer and the guards that set them. A guard's
 * constructor stores its value in a global seam and keeps what was there, and its destructor puts
 * that back, so nested guards on one seam must end in reverse order of creation. The platform side
 * asks through the functions in platform::seams, where an empty optional means that nothing is
 * forced. One mutex covers all the seam state, because product threads may ask while a test
 * changes it.
 */
#include "test_seams.h"

#include "platform/seams.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace {
// Not recursive: code that holds it must not call a seam function, create or end a guard, or run a
// hook.
std::mutex seam_lock;
std::optional<bool> forced_elevation;
std::optional<bool> forced_client_rights;
std::map<vorlent::platform::KnownFolder, std::filesystem::path> redirected_folders;
std::map<std::wstring, std::filesystem::path> redirected_temp;
std::map<std::uint32_t, std::wstring> client_users;
// Has three states: empty means not forced, a null pointer inside presents a missing shell, and a
// handle presents a running one. The handle is borrowed from the guard that set it.
std::optional<void*> forced_shell_token;
std::optional<vorlent::platform::seams::ShellTokenLevel> forced_shell_level;
std::function<void()> child_created_hook;
std::function<void(const std::wstring&, HANDLE)> output_pipe_hook;
std::optional<std::int32_t> forced_random_failure;
// Errors still to be handed out, the next one at the front.
std::deque<std::uint32_t> process_start_errors;
std::optional<bool> forced_one_level;
std::optional<vorlent::platform::seams::ConnectionOwner> forced_connection_owner;

// Puts `value` in a seam and returns what it held.
template <class T>
T exchange_seam(T& seam, T value) {
    std::lock_guard lock(seam_lock);
    return std::exchange(seam, std::move(value));
}

// Puts back what a map seam held under `key` before an override: that entry, or none.
template <class Map, class Value>
void put_back(Map& seam, const typename Map::key_type& key, const std::optional<Value>& previous) {
    std::lock_guard lock(seam_lock);
    if (previous)
        seam[key] = *previous;
    else
        seam.erase(key);
}
}  // namespace

namespace vorlent::platform::seams {

std::optional<bool> elevation_override() {
    std::lock_guard lock(seam_lock);
    return forced_elevation;
}

std::optional<bool> client_rights_override() {
    std::lock_guard lock(seam_lock);
    return forced_client_rights;
}

std::optional<std::filesystem::path> known_folder_override(KnownFolder folder) {
    std::lock_guard lock(seam_lock);
    auto it = redirected_folders.find(folder);
    if (it == redirected_folders.end()) return std::nullopt;
    return it->second;
}

// The lookup is case-sensitive, and UserTempOverride fills in TEMP and TMP, so any other spelling
// finds nothing.
std::optional<std::filesystem::path> user_temp_override(const wchar_t* name) {
    std::lock_guard lock(seam_lock);
    auto it = redirected_temp.find(name);
    if (it == redirected_temp.end()) return std::nullopt;
    return it->second;
}

std::optional<std::wstring> client_user_override(std::uint32_t pid) {
    std::lock_guard lock(seam_lock);
    auto it = client_users.find(pid);
    if (it == client_users.end()) return std::nullopt;
    return it->second;
}

std::optional<void*> shell_token_override() {
    std::lock_guard lock(seam_lock);
    return forced_shell_token;
}

std::optional<ShellTokenLevel> shell_token_level_override() {
    std::lock_guard lock(seam_lock);
    return forced_shell_level;
}

std::optional<bool> one_level_system_override() {
    std::lock_guard lock(seam_lock);
    return forced_one_level;
}

std::optional<ConnectionOwner> connection_owner_override() {
    std::lock_guard lock(seam_lock);
    return forced_connection_owner;
}

// The hook is copied under the lock and called after it is released. Called under the lock, a hook
// that sets a guard or reaches another seam would deadlock. A copy taken just before the guard
// ends can still run afterwards.
void child_created() {
    std::function<void()> hook;
    {
        std::lock_guard lock(seam_lock);
        hook = child_created_hook;
    }
    if (hook) hook();
}

// Copies the hook out of the lock for the same reason as child_created.
void output_pipe_made(const std::wstring& name, void* pipe) {
    std::function<void(const std::wstring&, HANDLE)> hook;
    {
        std::lock_guard lock(seam_lock);
        hook = output_pipe_hook;
    }
    if (hook) hook(name, pipe);
}

std::optional<std::int32_t> random_source_failure() {
    std::lock_guard lock(seam_lock);
    return forced_random_failure;
}

// Each call uses up one error, so it must be asked once for each try. With errors 5 and 32 queued,
// the first call returns 5, the second 32, and the third returns nothing, which lets the start go
// ahead.
std::optional<std::uint32_t> process_start_failure() {
    std::lock_guard lock(seam_lock);
    if (process_start_errors.empty()) return std::nullopt;
    const std::uint32_t error = process_start_errors.front();
    process_start_errors.pop_front();
    return error;
}

}  // namespace vorlent::platform::seams

namespace vorlent::testing {

ElevationOverride::ElevationOverride(std::optional<bool> elevated)
    : previous_(exchange_seam(forced_elevation, elevated)) {}

ElevationOverride::~ElevationOverride() { exchange_seam(forced_elevation, previous_); }

ClientRightsOverride::ClientRightsOverride(std::optional<bool> may_administer)
    : previous_(exchange_seam(forced_client_rights, may_administer)) {}

ClientRightsOverride::~ClientRightsOverride() { exchange_seam(forced_client_rights, previous_); }

// With `shell_runs` false the handle stays empty, but the seam is still set: it then says that
// there is no shell, which differs from not being forced.
ShellTokenOverride::ShellTokenOverride(bool shell_runs) {
    if (shell_runs) OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, own_token_.put());
    previous_ = exchange_seam(forced_shell_token, std::optional<void*>(own_token_.get()));
}

// Takes ownership of the token, and the seam gets the raw handle for as long as the guard lives.
ShellTokenOverride::ShellTokenOverride(platform::UniqueHandle token) : own_token_(std::move(token)) {
    previous_ = exchange_seam(forced_shell_token, std::optional<void*>(own_token_.get()));
}

// The seam is put back in the body, before the members are destroyed, so it does not point to
// own_token_ once that handle is closed.
ShellTokenOverride::~ShellTokenOverride() { exchange_seam(forced_shell_token, previous_); }

ShellLevelOverride::ShellLevelOverride(std::optional<platform::seams::ShellTokenLevel> level)
    : previous_(exchange_seam(forced_shell_level, level)) {}

ShellLevelOverride::~ShellLevelOverride() { exchange_seam(forced_shell_level, previous_); }

OneLevelSystemOverride::OneLevelSystemOverride(std::optional<bool> one_level)
    : previous_(exchange_seam(forced_one_level, one_level)) {}

OneLevelSystemOverride::~OneLevelSystemOverride() { exchange_seam(forced_one_level, previous_); }

// The seam is set even for `pid` 0, so a lookup gets the forced answer and does not fall back to
// the real table.
ConnectionOwnerOverride::ConnectionOwnerOverride(std::uint32_t pid, std::optional<std::uint64_t> socket_created)
    : previous_(exchange_seam(forced_connection_owner,
                              std::optional<platform::seams::ConnectionOwner>({pid, socket_created}))) {}

std::uint64_t system_time_now() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined. A high half of 1 and a low half of 5 give 4,294,967,301.
    return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

ConnectionOwnerOverride::~ConnectionOwnerOverride() { exchange_seam(forced_connection_owner, previous_); }

// An empty `path` lifts a redirect set by an outer guard for as long as this one lives. Other
// folders keep their entries, so guards for different folders can overlap freely.
KnownFolderOverride::KnownFolderOverride(platform::KnownFolder folder, std::optional<std::filesystem::path> path)
    : folder_(folder) {
    std::lock_guard lock(seam_lock);
    if (auto it = redirected_folders.find(folder); it != redirected_folders.end()) previous_ = it->second;
    if (path)
        redirected_folders[folder] = *path;
    else
        redirected_folders.erase(folder);
}

KnownFolderOverride::~KnownFolderOverride() { put_back(redirected_folders, folder_, previous_); }

}  // namespace vorlent::testing

namespace vorlent::testing {

UserTempOverride::UserTempOverride(const std::filesystem::path& path) {
    std::lock_guard lock(seam_lock);
    // The whole map is saved, not single entries, so one assignment in the destructor restores
    // both names, including the case where neither was set.
    previous_ = redirected_temp;
    redirected_temp[L"TEMP"] = path;
    redirected_temp[L"TMP"] = path;
}

UserTempOverride::~UserTempOverride() {
    std::lock_guard lock(seam_lock);
    redirected_temp = previous_;
}

}  // namespace vorlent::testing

namespace vorlent::testing {

// Entries are kept by process id, so guards for different clients can live at the same time in any
// order.
ClientUserOverride::ClientUserOverride(std::uint32_t pid, std::wstring user) : pid_(pid) {
    std::lock_guard lock(seam_lock);
    if (auto it = client_users.find(pid); it != client_users.end()) previous_ = it->second;
    client_users[pid] = std::move(user);
}

ClientUserOverride::~ClientUserOverride() { put_back(client_users, pid_, previous_); }

}  // namespace vorlent::testing

namespace vorlent::testing {

ChildCreatedHook::ChildCreatedHook(std::function<void()> hook)
    : previous_(exchange_seam(child_created_hook, std::move(hook))) {}

// previous_ is moved because the guard is ending and has no further use for it.
ChildCreatedHook::~ChildCreatedHook() { exchange_seam(child_created_hook, std::move(previous_)); }

OutputPipeHook::OutputPipeHook(std::function<void(const std::wstring&, HANDLE)> hook)
    : previous_(exchange_seam(output_pipe_hook, std::move(hook))) {}

OutputPipeHook::~OutputPipeHook() { exchange_seam(output_pipe_hook, std::move(previous_)); }

RandomSourceFailure::RandomSourceFailure(std::int32_t status)
    : previous_(exchange_seam(forced_random_failure, std::optional<std::int32_t>(status))) {}

RandomSourceFailure::~RandomSourceFailure() { exchange_seam(forced_random_failure, previous_); }

}  // namespace vorlent::testing

namespace vorlent::testing {

// Replaces the queue instead of adding to it: errors an outer guard still has waiting are set
// aside and come back when this one ends. An empty list therefore lets starts through for that
// time.
ProcessStartFailures::ProcessStartFailures(std::vector<std::uint32_t> errors)
    : previous_(exchange_seam(process_start_errors, std::deque<std::uint32_t>(errors.begin(), errors.end()))) {}

// Errors that no try has taken are dropped here, so they cannot fail a start in a later test.
ProcessStartFailures::~ProcessStartFailures() { exchange_seam(process_start_errors, std::move(previous_)); }

// Reads the shared queue, so while a nested guard lives it counts that guard's errors. A test can
// check for 0 to see that each error was met.
std::size_t ProcessStartFailures::left() const {
    std::lock_guard lock(seam_lock);
    return process_start_errors.size();
}

}  // namespace vorlent::testing

#pragma once
// Test-side control of the seams in platform/seams.h. Each setter returns a guard that puts
// the previous answer back when it goes out of scope.

#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/seams.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <vector>

namespace vorlent::testing {

class ElevationOverride {
public:
    explicit ElevationOverride(std::optional<bool> elevated);
    ~ElevationOverride();
    ElevationOverride(const ElevationOverride&) = delete;
    ElevationOverride& operator=(const ElevationOverride&) = delete;

private:
    std::optional<bool> previous_;
};

// Presents every client of a privileged request as an administrator (true) or a standard
// user (false); none asks the client's token again.
class ClientRightsOverride {
public:
    explicit ClientRightsOverride(std::optional<bool> may_administer);
    ~ClientRightsOverride();
    ClientRightsOverride(const ClientRightsOverride&) = delete;
    ClientRightsOverride& operator=(const ClientRightsOverride&) = delete;

private:
    std::optional<bool> previous_;
};

// Presents the user's desktop shell to an elevated program: running as this user (its token is
// this test process's own, or the one given), or missing.
class ShellTokenOverride {
public:
    explicit ShellTokenOverride(bool shell_runs);
    explicit ShellTokenOverride(platform::UniqueHandle token);
    ~ShellTokenOverride();
    ShellTokenOverride(const ShellTokenOverride&) = delete;
    ShellTokenOverride& operator=(const ShellTokenOverride&) = delete;

private:
    platform::UniqueHandle own_token_;
    std::optional<void*> previous_;
};

// Presents what the shell's token shows of its level, and whether the system runs every
// process at one level (none: ask the token and the system).
class ShellLevelOverride {
public:
    explicit ShellLevelOverride(std::optional<platform::seams::ShellTokenLevel> level);
    ~ShellLevelOverride();
    ShellLevelOverride(const ShellLevelOverride&) = delete;
    ShellLevelOverride& operator=(const ShellLevelOverride&) = delete;

private:
    std::optional<platform::seams::ShellTokenLevel> previous_;
};

// Presents this system as one that runs every process at one level (true, as Wine does) or
// one with levels below the elevated one (false, as Windows with UAC); none asks the token.
class OneLevelSystemOverride {
public:
    explicit OneLevelSystemOverride(std::optional<bool> one_level);
    ~OneLevelSystemOverride();
    OneLevelSystemOverride(const OneLevelSystemOverride&) = delete;
    OneLevelSystemOverride& operator=(const OneLevelSystemOverride&) = delete;

private:
    std::optional<bool> previous_;
};

// The system's time now, in FILETIME units (as the connection table and process times give it).
std::uint64_t system_time_now();

// Presents the process `pid` as the owner of the other end of every TCP connection looked up
// (0: no such connection in the table), with a socket made at `socket_created` (FILETIME
// units; none: the table does not say); by default one made now.
class ConnectionOwnerOverride {
public:
    explicit ConnectionOwnerOverride(std::uint32_t pid, std::optional<std::uint64_t> socket_created = system_time_now());
    ~ConnectionOwnerOverride();
    ConnectionOwnerOverride(const ConnectionOwnerOverride&) = delete;
    ConnectionOwnerOverride& operator=(const ConnectionOwnerOverride&) = delete;

private:
    std::optional<platform::seams::ConnectionOwner> previous_;
};

class KnownFolderOverride {
public:
    KnownFolderOverride(platform::KnownFolder folder, std::optional<std::filesystem::path> path);
    ~KnownFolderOverride();
    KnownFolderOverride(const KnownFolderOverride&) = delete;
    KnownFolderOverride& operator=(const KnownFolderOverride&) = delete;

private:
    platform::KnownFolder folder_;
    std::optional<std::filesystem::path> previous_;
};

// Presents `path` as TEMP and TMP of the user's environment as the system keeps it, which the
// desktop program's engine runs and the service's runs for this user both read.
class UserTempOverride {
public:
    explicit UserTempOverride(const std::filesystem::path& path);
    ~UserTempOverride();
    UserTempOverride(const UserTempOverride&) = delete;
    UserTempOverride& operator=(const UserTempOverride&) = delete;

private:
    std::map<std::wstring, std::filesystem::path> previous_;
};

// Presents the client process `pid` of the service pipe as the user `user` (any text), as a
// pipe server of this process sees it.
class ClientUserOverride {
public:
    ClientUserOverride(std::uint32_t pid, std::wstring user);
    ~ClientUserOverride();
    ClientUserOverride(const ClientUserOverride&) = delete;
    ClientUserOverride& operator=(const ClientUserOverride&) = delete;

private:
    std::uint32_t pid_;
    std::optional<std::wstring> previous_;
};

// Runs `hook` whenever run_process has created a child, the moment the child exists.
class ChildCreatedHook {
public:
    explicit ChildCreatedHook(std::function<void()> hook);
    ~ChildCreatedHook();
    ChildCreatedHook(const ChildCreatedHook&) = delete;
    ChildCreatedHook& operator=(const ChildCreatedHook&) = delete;

private:
    std::function<void()> previous_;
};

// Runs `hook` whenever run_process has made a pipe for a child's output (its name and this
// process's end of it), before this process joins it.
class OutputPipeHook {
public:
    explicit OutputPipeHook(std::function<void(const std::wstring& name, HANDLE pipe)> hook);
    ~OutputPipeHook();
    OutputPipeHook(const OutputPipeHook&) = delete;
    OutputPipeHook& operator=(const OutputPipeHook&) = delete;

private:
    std::function<void(const std::wstring&, HANDLE)> previous_;
};

// Makes the system's random number generator fail with `status` (an NTSTATUS) while it lives.
class RandomSourceFailure {
public:
    explicit RandomSourceFailure(std::int32_t status);
    ~RandomSourceFailure();
    RandomSourceFailure(const RandomSourceFailure&) = delete;
    RandomSourceFailure& operator=(const RandomSourceFailure&) = delete;

private:
    std::optional<std::int32_t> previous_;
};

// Makes the process starts of platform/process.h fail with these errors, one try each in order,
// as long as it lives; the tries after them are made.
class ProcessStartFailures {
public:
    explicit ProcessStartFailures(std::vector<std::uint32_t> errors);
    ~ProcessStartFailures();
    ProcessStartFailures(const ProcessStartFailures&) = delete;
    ProcessStartFailures& operator=(const ProcessStartFailures&) = delete;

    // How many of the errors no try has taken yet.
    std::size_t left() const;

private:
    std::deque<std::uint32_t> previous_;
};

}  // namespace vorlent::testing

#pragma once
// Windows services the engine stops for the length of a clean (the update service while its
// download cache goes), and how they are started again when the engine cannot do it itself.
//
// Before it stops a service the engine writes a record (one small file per engine process in
// the machine folder, which only SYSTEM and administrators may write); it removes the record
// once it has started the service again. A cancel, a kill or a crash leaves the record behind:
// the program that ran the engine (desktop program or service) then starts the recorded
// services after the engine has ended, and again at its own next start, so that a crash of
// that program is covered too. Only services named in `pausable_services` are ever started
// from a record, whatever the file says.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::engine {

// Every service the engine may pause.
inline constexpr std::wstring_view pausable_services[] = {L"wuauserv"};

// The record's first line; a file without it is not ours.
inline constexpr std::string_view paused_record_header = "vorlent-paused-services 1";

// The text of a record: the header, then one service name per line (each was running when
// the engine stopped it).
std::string paused_record_text(const std::vector<std::wstring>& services);

struct PausedRecordReading {
    // The pausable services the record names (in the allow-list's spelling), each once.
    std::vector<std::wstring> services;
    // What was wrong with the record (a bad header, a name that is never paused …); the
    // services above are still the ones to start.
    std::vector<std::string> problems;
};
PausedRecordReading read_paused_record(std::string_view text);

// C:\ProgramData\Vorlent\paused-services: one "<engine process id>.txt" per engine.
std::filesystem::path paused_records_folder();
std::filesystem::path paused_record_path(std::uint32_t engine_pid);
// The engine process id a record's file name stands for; none when the name is not a record's.
std::optional<std::uint32_t> record_engine_pid(const std::wstring& file_name);

// Whether a stop request of the pause that ControlService failed with `error` may still be the
// pause's own stop, to be judged by the service's state: an answer lost or late. A request the
// service could not take then (ERROR_SERVICE_CANNOT_ACCEPT_CTRL) met a stop that another had
// begun just after the pause saw it running; a service stopped by someone else is not the
// pause's to start again.
bool pause_may_own_failed_stop(std::uint32_t error);

// Stops a running service for as long as it lives, after recording the stop, and starts it
// again (removing the record) when it goes. A service that is not running, cannot be
// controlled, or whose stop cannot be recorded is left alone: `left_running` then says why.
class PausedService {
public:
    explicit PausedService(std::wstring_view name);
    ~PausedService();
    PausedService(const PausedService&) = delete;
    PausedService& operator=(const PausedService&) = delete;

    const std::optional<std::string>& left_running() const { return left_running_; }

private:
    std::wstring name_;
    bool stopped_ = false;
    std::optional<std::string> left_running_;
};

// Starts the services of the engine process `engine_pid` (which has ended) and removes its
// record; nothing when there is none. A record is kept while a start failed for want of
// rights, so that a program that has them (the service) tries again at its next start.
void restore_services_paused_by(std::uint32_t engine_pid);
// The same for every record whose engine no longer runs (a program's start).
void restore_services_left_paused();

}  // namespace vorlent::engine

#pragma once
// Running console tools and other child processes. No shell is involved: each argument is
// quoted by the Windows command-line rules, so no text can change what is run.

#include "platform/handles.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::platform {

// One argument quoted so that CommandLineToArgvW (and the C runtime) gives it back intact.
std::wstring quote_argument(std::wstring_view argument);
// When the process `process` is open on was made, in the system's time (FILETIME units); none
// when it cannot be asked.
std::optional<std::uint64_t> process_created(HANDLE process);

// Program path and arguments joined into a command line.
std::wstring build_command_line(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);

// A Job object that kills every process in it when the last handle closes.
class KillOnCloseJob {
public:
    KillOnCloseJob();
    bool assign(HANDLE process) const;
    HANDLE get() const { return job_.get(); }

private:
    UniqueHandle job_;
};

// A job that only groups the processes started in it: it limits nothing and kills nothing
// when its last handle closes (they outlive it), and it lets none of them break away, so
// every process they start is in it too.
class TrackingJob {
public:
    TrackingJob();  // throws OsError
    HANDLE get() const { return job_.get(); }
    // What one handle opened on the process now numbered `pid` shows of it: whether it runs in
    // this job (or in a job nested in it), false when it does not, has ended, or cannot be
    // opened for the question; and when it was made, none when that cannot be asked. Both
    // answers are of the one process: a number given anew between two openings cannot mix them.
    struct Member {
        bool in_job = false;
        std::optional<std::uint64_t> created;  // FILETIME units, the system's time
    };
    Member member(std::uint32_t pid) const;

private:
    UniqueHandle job_;
};

struct RunOptions {
    std::optional<std::filesystem::path> working_dir;
    // Variables to set (or, with nullopt, remove) in the child's copy of this environment.
    std::map<std::wstring, std::optional<std::wstring>> environment;
    std::optional<std::string> stdin_bytes;   // written then closed; none means NUL
    std::optional<std::chrono::milliseconds> timeout;
    bool kill_on_close_job = true;            // the child dies with us (and with its job)
    // Wait until every process the child started has ended too (installers that relaunch
    // themselves and exit). The processes are kept in a job that does not kill them when this
    // process ends, so an uninstaller is never cut off half-way; kill_on_close_job is ignored.
    bool wait_for_process_tree = false;
    // Called from reader threads as output arrives (raw bytes, possibly mid-line).
    std::function<void(std::string_view)> on_stdout;
    std::function<void(std::string_view)> on_stderr;
    // False: the output goes only to the two sinks above and the result's byte strings stay
    // empty, so a long-running chatty tool costs no memory.
    bool keep_output = true;
    // Polled while waiting; returning true kills the child (cancellation).
    std::function<bool()> should_cancel;
    // Receives the child's process id and handle once it runs (e.g. to store in a slot).
    std::function<void(std::uint32_t pid, HANDLE process)> on_started;
};

struct RunResult {
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;
    bool cancelled = false;
};

// Starts the program hidden (CREATE_NO_WINDOW), drains both output streams concurrently
// while it runs, and waits for it. A child that goes into a job is created inside it, so it is
// never outside, not even when this process is killed in the middle of the launch. Throws
// OsError when it cannot be started ("<program>: … (os error N)").
RunResult run_process(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                      const RunOptions& options = {});

// Starts the program hidden and lets it run on its own: not waited for, not bound to any
// kill-on-close job of ours (it breaks away from the job this process is in when the job
// allows it), given none of our standard handles, its handles released at once. Throws
// OsError when it cannot be started.
void start_detached(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);

// What a process start that succeeded handed back, each handle in its owner. A start that gave
// no process handle gave nothing: Wine starts a Unix program (the launch script of a browser
// of the host) that way and leaves the rest of the record as its own stack held it, so its
// "thread handle", closed, would close whichever handle of this process has that value (a
// socket, an event of another thread), and its "process id" names no process of ours.
struct StartedHandles {
    UniqueHandle process;
    UniqueHandle thread;
    std::uint32_t pid = 0;
};
StartedHandles take_started_handles(const PROCESS_INFORMATION& started);

// Starts the program as a program of the user's desktop (its own windows, none of our
// handles, not waited for) inside `job` from its first instruction, so that it and all it
// starts are in that job. Returns the process. Throws OsError when it cannot be started.
struct StartedProgram {
    UniqueHandle process;
    std::uint32_t pid = 0;
};
StartedProgram start_in_job(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                            HANDLE job);

// The same two with another token (a primary token, such as the user's own shell's,
// platform/user_shell.h): the system's logon service starts the program for that user, with
// the environment the system builds for the user, so no handle of ours reaches it (none of
// our standard handles either) and its output is not read. Started without a window showing. The first waits for the program and
// everything it starts (kept in a job that does not kill them) and returns its exit code.
std::uint32_t run_process_tree_with_token(HANDLE token, const std::filesystem::path& program,
                                          const std::vector<std::wstring>& arguments,
                                          const std::filesystem::path& working_dir);
void start_detached_with_token(HANDLE token, const std::filesystem::path& program,
                               const std::vector<std::wstring>& arguments);

// Whether a process start is tried again after `failed_tries` tries (1 after the first) that
// failed, the last with `error`. Only ERROR_INTERNAL_ERROR is: Wine gives it when the new
// process ends before it is ready to run the program (it happens on a busy machine), so the
// program never ran and a second try is safe. Every other error is final, and so is this one
// after process_start_tries tries.
inline constexpr int process_start_tries = 4;
bool retry_process_start(std::uint32_t error, int failed_tries);

// StartServiceW for a service opened with SERVICE_START, tried again as a process start is
// (retry_process_start), each try that is tried again told in a notice: the Service Control
// Manager starts the service's process as any process start is made, and Wine fails that start
// on a busy machine with ERROR_INTERNAL_ERROR before the service ran. A start that stays failed
// leaves its error in GetLastError(). `name` names the service in the notices.
bool start_service_with_retries(SC_HANDLE service, std::string_view name);

// Full path of a tool in the Windows system folder (C:\Windows\System32\defrag.exe).
std::filesystem::path system_tool(std::wstring_view file_name);

}  // namespace vorlent::platform

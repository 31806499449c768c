#include "platform/process.h"

#include "platform/error_text.h"
#include "platform/known_folders.h"
#include "platform/notices.h"
#include "platform/seams.h"
#include "platform/security_descriptor.h"
#include "platform/text.h"
#include "platform/token_folders.h"

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vorlent::platform {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);

    // Backslashes are literal unless they precede a quote: those before an escaped quote
    // and those before the closing quote are doubled.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(c);
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring build_command_line(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = quote_argument(program.native());
    for (const auto& argument : arguments) {
        line.push_back(L' ');
        line += quote_argument(argument);
    }
    return line;
}

std::optional<std::uint64_t> process_created(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

KillOnCloseJob::KillOnCloseJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
    if (!job_) throw_last_io_error("job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        throw_last_io_error("job object");
}

bool KillOnCloseJob::assign(HANDLE process) const { return AssignProcessToJobObject(job_.get(), process) != FALSE; }

namespace {

// A job that only tracks its processes; they outlive it.
HANDLE create_tracking_job() { return CreateJobObjectW(nullptr, nullptr); }

}  // namespace

TrackingJob::TrackingJob() : job_(create_tracking_job()) {
    if (!job_) throw_last_io_error("job object");
}

TrackingJob::Member TrackingJob::member(std::uint32_t pid) const {
    // Windows answers for the least right; Wine asks for the full query right.
    for (DWORD rights : {PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_QUERY_INFORMATION}) {
        const UniqueHandle process(OpenProcess(rights, FALSE, pid));
        if (!process) return {};
        BOOL in_job = FALSE;
        if (!IsProcessInJob(process.get(), job_.get(), &in_job)) {
            if (GetLastError() == ERROR_ACCESS_DENIED) continue;
            return {};
        }
        Member member;
        DWORD exit_code = 0;
        member.in_job = in_job && GetExitCodeProcess(process.get(), &exit_code) && exit_code == STILL_ACTIVE;
        member.created = process_created(process.get());
        return member;
    }
    return {};
}

namespace {

// True once no process of the job runs any more (also when the job cannot be asked).
bool job_is_empty(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return true;
    return info.ActiveProcesses == 0;
}

constexpr DWORD tree_poll_interval_ms = 100;

}  // namespace

bool retry_process_start(std::uint32_t error, int failed_tries) {
    return error == ERROR_INTERNAL_ERROR && failed_tries < process_start_tries;
}

namespace {

// The longest command line CreateProcess takes, in characters.
constexpr std::size_t max_command_line_chars = 32767;

// The log's line for a failed try of a start that is tried again or was tried before: how often
// Wine fails starts shows in a run's log, though the start succeeds in the end.
std::string start_try_text(const std::string& started, int failed_tries, DWORD error, bool again) {
    return started + ": start try " + std::to_string(failed_tries) + " of " +
           std::to_string(process_start_tries) + " failed: " + io_error_text(error) +
           (again ? "; trying again" : "; no more tries");
}

// Makes a start through `start` (one try, answering whether it started; it leaves its error in
// GetLastError()), again while retry_process_start says so, pausing a little longer each time so
// that a busy machine can catch up. `started` names what is started in the notices. A start that
// stays failed leaves its error in GetLastError().
template <typename Start>
bool start_with_retries(const std::string& started, Start&& start) {
    for (int failed_tries = 1;; ++failed_tries) {
        if (const std::optional<std::uint32_t> forced = seams::process_start_failure()) {
            SetLastError(*forced);
        } else if (start()) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool again = retry_process_start(error, failed_tries);
        if (again || failed_tries > 1) notice(start_try_text(started, failed_tries, error, again));
        if (!again) {
            SetLastError(error);
            return false;
        }
        Sleep(static_cast<DWORD>(200 * failed_tries));
    }
}

// A process start through `create` (one CreateProcess call given the command line, answering
// whether it made the process), tried again as start_with_retries says.
template <typename Create>
bool start_with_retries(const std::filesystem::path& program, const std::wstring& command_line, Create&& create) {
    return start_with_retries(path_to_utf8(program), [&] {
        // CreateProcess may write into the command line it is given: each try gets a fresh copy,
        // with room behind the text for the longest command line the system takes. Wine wrote
        // past the end of a copy only as long as the text (heap damage, then a crash) when the
        // desktop program started the page's browser again.
        std::vector<wchar_t> line(command_line.begin(), command_line.end());
        line.resize(command_line.size() + max_command_line_chars + 1, L'\0');
        return create(line.data());
    });
}

}  // namespace

bool start_service_with_retries(SC_HANDLE service, std::string_view name) {
    return start_with_retries("service '" + std::string(name) + "'",
                              [service] { return StartServiceW(service, 0, nullptr) != FALSE; });
}

StartedHandles take_started_handles(const PROCESS_INFORMATION& started) {
    if (!started.hProcess) return {};
    return {UniqueHandle(started.hProcess), UniqueHandle(started.hThread), started.dwProcessId};
}

std::filesystem::path system_tool(std::wstring_view file_name) {
    if (auto system = known_folder(KnownFolder::System)) return *system / file_name;
    std::array<wchar_t, MAX_PATH> buffer{};
    const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return std::filesystem::path(L"C:\\Windows\\System32") / file_name;
    return std::filesystem::path(std::wstring(buffer.data(), length)) / file_name;
}

namespace {

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

// Each step of a launch that fails reports as the program that could not be started.

// Under Wine a program of the host (a Unix program) starts with no process handle: nothing
// tells when it ends, so a run that waits for it fails at once instead of waiting for ever.
[[noreturn]] void throw_started_without_process(const std::string& program_text) {
    throw OsError(program_text + ": it was started, but the system gave no process to wait for, so its end cannot be "
                                 "awaited (under Wine, a program of the host starts that way)",
                  ERROR_INVALID_HANDLE);
}

// Neither end is inheritable; the child's end is made so just for its own launch.
Pipe make_pipe(std::string_view program_text) {
    Pipe pipe;
    if (!CreatePipe(pipe.read.put(), pipe.write.put(), nullptr, 0)) throw_last_io_error(program_text);
    return pipe;
}

// A launch given up before the program was started, and why.
OsError not_started(std::string_view program_text, std::string_view reason, DWORD code) {
    return OsError(std::string(program_text) + ": " + std::string(reason) + ", so it was not started", code);
}

// A name nobody can guess: a squatter cannot make the pipe first and so keep a launch from
// starting. Without the system's random numbers there is no such name, and no launch.
std::wstring output_pipe_name(std::string_view program_text) {
    static std::atomic<unsigned long long> made{0};
    unsigned long long random = 0;
    const std::optional<std::int32_t> forced = seams::random_source_failure();
    const NTSTATUS status =
        forced ? *forced
               : BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status))
        throw not_started(program_text,
                          "the system's random number generator failed (" + windows_error_text(HRESULT_FROM_NT(status)) +
                              ") and its output pipe needs a name that others cannot guess",
                          static_cast<DWORD>(status));
    return L"\\\\.\\pipe\\vorlent-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made) + L"-" +
           std::to_wstring(random);
}

// Who may open a run's output pipe: the user this thread acts as, who joins it at once (the
// process's own user, or the one it stands in for while it does), and SYSTEM. Any other process
// could list the pipe's name and, by opening it first, take its one instance. Under Wine every
// process runs as the one user and the list is not enforced.
UniqueLocalMemory output_pipe_descriptor(std::string_view program_text) {
    UniqueHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) &&
        (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())))
        throw_last_io_error(program_text);
    std::wstring user;
    try {
        user = token_user_sid(token.get());
    } catch (const OsError& failure) {
        throw OsError(std::string(program_text) + ": " + failure.what(), failure.code());
    }
    UniqueLocalMemory descriptor = descriptor_from_sddl(L"D:P(A;;GA;;;" + user + L")(A;;GA;;;SY)");
    if (!descriptor) throw_last_io_error(program_text);
    return descriptor;
}

// A pipe for the child's output whose reading end is overlapped, so that a read can be given up
// (a pipe CreatePipe makes cannot be). The child's end is a plain handle, as CreatePipe's is. The
// pipe has one instance, which we join at once: no other process can write into it. One that
// got there first (only the user's own processes and SYSTEM may) holds that instance, and the
// run does not start.
Pipe make_output_pipe(std::string_view program_text) {
    const std::wstring name = output_pipe_name(program_text);
    const UniqueLocalMemory descriptor = output_pipe_descriptor(program_text);
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
    Pipe pipe;
    pipe.read.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     0, 64 * 1024, 0, &security));
    if (!pipe.read) throw_last_io_error(program_text);
    seams::output_pipe_made(name, pipe.read.get());
    pipe.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.write && GetLastError() == ERROR_PIPE_BUSY)
        throw not_started(program_text, "another process opened the pipe made for its output before this one could",
                          ERROR_PIPE_BUSY);
    if (!pipe.write) throw_last_io_error(program_text);
    return pipe;
}

UniqueHandle make_event(std::string_view program_text) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) throw_last_io_error(program_text);
    return event;
}

void make_inheritable(HANDLE handle, std::string_view program_text) {
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) throw_last_io_error(program_text);
}

UniqueHandle open_null_input(std::string_view program_text) {
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input) throw_last_io_error(program_text);
    return input;
}

// Windows expects the block's variables sorted by name without regard to case.
bool name_less(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

bool name_equal(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A copy of this process's environment with the edits applied, as a CreateProcessW block.
std::wstring environment_block(const std::map<std::wstring, std::optional<std::wstring>>& edits) {
    for (const auto& [name, value] : edits) {
        if (name.empty() || name.find(L'=') != std::wstring::npos || name.find(L'\0') != std::wstring::npos)
            throw std::invalid_argument("invalid environment variable name: " + narrow(name));
        if (value && value->find(L'\0') != std::wstring::npos)
            throw std::invalid_argument("environment value holds a NUL character: " + narrow(name));
    }

    std::vector<std::pair<std::wstring, std::wstring>> variables;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = current; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Names may start with '=' (the per-drive folders "=C:=C:\..."); the separator is
            // the first '=' after the first character.
            const std::size_t separator = text.find(L'=', 1);
            if (separator == std::wstring_view::npos) continue;
            variables.emplace_back(std::wstring(text.substr(0, separator)), std::wstring(text.substr(separator + 1)));
        }
        FreeEnvironmentStringsW(current);
    }

    for (const auto& [name, value] : edits) {
        std::erase_if(variables, [&name](const auto& variable) { return name_equal(variable.first, name); });
        if (value) variables.emplace_back(name, *value);
    }
    std::stable_sort(variables.begin(), variables.end(),
                     [](const auto& a, const auto& b) { return name_less(a.first, b.first); });

    std::wstring block;
    for (const auto& [name, value] : variables) {
        block += name;
        block.push_back(L'=');
        block += value;
        block.push_back(L'\0');
    }
    // An empty block still needs its two terminating NULs.
    if (variables.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The attributes of a launch: inheritance limited to the given handles, and the job the child
// is created in, if any.
class LaunchAttributes {
public:
    LaunchAttributes(std::vector<HANDLE> inherited, HANDLE job, std::string_view program_text)
        : inherited_(std::move(inherited)), job_(job) {
        const DWORD count = (job_ ? 1 : 0) + (inherited_.empty() ? 0 : 1);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) throw_last_io_error(program_text);
        if ((!inherited_.empty() && !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                               inherited_.data(), inherited_.size() * sizeof(HANDLE),
                                                               nullptr, nullptr)) ||
            (job_ && !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr,
                                                nullptr))) {
            const DWORD code = GetLastError();
            DeleteProcThreadAttributeList(list_);
            SetLastError(code);
            throw_last_io_error(program_text);
        }
    }
    ~LaunchAttributes() { DeleteProcThreadAttributeList(list_); }
    LaunchAttributes(const LaunchAttributes&) = delete;
    LaunchAttributes& operator=(const LaunchAttributes&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> inherited_;  // the list points into these two
    HANDLE job_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A thread that is always joined, also when the stack unwinds.
class JoiningThread {
public:
    template <typename Function>
    explicit JoiningThread(Function&& function) : thread_(std::forward<Function>(function)) {}
    ~JoiningThread() { join(); }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// How long the output of a run that has ended is still read while nothing comes. By then all
// the run wrote is in the pipe, so only a process holding the child's end open keeps it from
// ending: one the child started outside its job, or under Wine a console host that was half made
// when the child was killed at its start, which never runs and never ends.
constexpr DWORD output_read_after_end_ms = 5000;

// Reads one output stream to its end, collecting the bytes and handing each chunk to the
// caller's sink. A sink that throws is not called again, but the stream is still drained so
// that the child never blocks; the failure is raised once the run is over. Once the run has
// ended, a read that waits longer than the time above is given up.
class StreamDrain {
public:
    StreamDrain(UniqueHandle pipe, const std::function<void(std::string_view)>& sink, bool keep_bytes,
                std::string_view program_text)
        : pipe_(std::move(pipe)),
          sink_(sink),
          keep_bytes_(keep_bytes),
          read_done_(make_event(program_text)),
          run_ended_(make_event(program_text)),
          thread_([this] { run(); }) {}
    // Also when the run is left by an exception: the thread is joined right after.
    ~StreamDrain() { SetEvent(run_ended_.get()); }
    StreamDrain(const StreamDrain&) = delete;
    StreamDrain& operator=(const StreamDrain&) = delete;

    // From the moment the child and its job have ended, a read waits at most the time above.
    void run_has_ended() { SetEvent(run_ended_.get()); }

    std::string finish() {
        run_has_ended();
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
        return std::move(bytes_);
    }

    // Whether the stream was still open when reading it was given up.
    bool given_up() const { return given_up_; }

private:
    void run() {
        std::array<char, 16 * 1024> buffer;
        for (;;) {
            OVERLAPPED read{};
            read.hEvent = read_done_.get();
            if (!ReadFile(pipe_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &read) &&
                GetLastError() != ERROR_IO_PENDING)
                break;  // the child's end is closed
            const bool done = wait_for_read();
            if (!done) CancelIoEx(pipe_.get(), &read);
            DWORD got = 0;
            const bool read_some = GetOverlappedResult(pipe_.get(), &read, &got, TRUE) && got > 0;
            if (read_some) take({buffer.data(), got});
            if (!done) {
                given_up_ = true;
                break;
            }
            if (!read_some) break;
        }
        pipe_.reset();
    }

    // Waits for the read under way: without end while the run goes on, after its end at most
    // the time above. False when the read is to be given up.
    bool wait_for_read() const {
        const std::array<HANDLE, 2> events{read_done_.get(), run_ended_.get()};
        if (WaitForMultipleObjects(2, events.data(), FALSE, INFINITE) == WAIT_OBJECT_0) return true;
        return WaitForSingleObject(read_done_.get(), output_read_after_end_ms) == WAIT_OBJECT_0;
    }

    void take(std::string_view chunk) {
        if (keep_bytes_) bytes_ += chunk;
        if (sink_ && !failure_) {
            try {
                sink_(chunk);
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
    }

    UniqueHandle pipe_;
    const std::function<void(std::string_view)>& sink_;
    bool keep_bytes_;
    std::string bytes_;
    std::exception_ptr failure_;
    bool given_up_ = false;
    UniqueHandle read_done_;
    UniqueHandle run_ended_;
    JoiningThread thread_;  // last: starts once everything it uses exists
};

// Writes the child's input, then closes the pipe so that the child sees its end. A child
// that stops reading (or exits) ends the write with a broken pipe, which is no failure.
class InputFeed {
public:
    InputFeed(UniqueHandle pipe, std::string_view bytes)
        : pipe_(std::move(pipe)), bytes_(bytes), thread_([this] { run(); }) {}

    void finish() { thread_.join(); }

private:
    void run() {
        std::size_t done = 0;
        while (done < bytes_.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes_.size() - done, 64 * 1024));
            DWORD wrote = 0;
            if (!WriteFile(pipe_.get(), bytes_.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
            done += wrote;
        }
        pipe_.reset();
    }

    UniqueHandle pipe_;
    std::string_view bytes_;
    JoiningThread thread_;
};

// Kills the child when the run is left by an exception, before the stream threads are joined.
class KillUnlessReleased {
public:
    template <typename Kill>
    explicit KillUnlessReleased(Kill kill) : kill_(std::move(kill)) {}
    ~KillUnlessReleased() {
        if (kill_) kill_();
    }
    KillUnlessReleased(const KillUnlessReleased&) = delete;
    KillUnlessReleased& operator=(const KillUnlessReleased&) = delete;

    void release() { kill_ = nullptr; }

private:
    std::function<void()> kill_;
};

constexpr std::chrono::milliseconds cancel_poll_interval{50};

}  // namespace

RunResult run_process(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                      const RunOptions& options) {
    const std::string program_text = path_to_utf8(program);
    const std::wstring command_line = build_command_line(program, arguments);
    std::wstring environment;
    if (!options.environment.empty()) environment = environment_block(options.environment);

    Pipe output = make_output_pipe(program_text);
    Pipe errors = make_output_pipe(program_text);
    std::optional<Pipe> input;
    UniqueHandle child_input;
    if (options.stdin_bytes) {
        input = make_pipe(program_text);
        child_input = std::move(input->read);
    } else {
        child_input = open_null_input(program_text);
    }
    for (HANDLE handle : {child_input.get(), output.write.get(), errors.write.get()})
        make_inheritable(handle, program_text);

    std::optional<KillOnCloseJob> job;
    UniqueHandle tracking_job;
    if (options.wait_for_process_tree) {
        tracking_job.reset(create_tracking_job());
        if (!tracking_job) throw_last_io_error(program_text);
    } else if (options.kill_on_close_job) {
        try {
            job.emplace();
        } catch (const OsError& failure) {
            SetLastError(failure.code());
            throw_last_io_error(program_text);
        }
    }

    // Only these three handles reach the child, so that pipes of launches running at the
    // same time on other threads never leak into it (and keep those streams open). The child is
    // created in its job: at no moment does it run, or wait to run, outside it, so a program
    // killed in the middle of a launch leaves no child that nothing will end or resume.
    const HANDLE job_handle = job ? job->get() : tracking_job.get();
    LaunchAttributes attributes({child_input.get(), output.write.get(), errors.write.get()}, job_handle,
                                program_text);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input.get();
    startup.StartupInfo.hStdOutput = output.write.get();
    startup.StartupInfo.hStdError = errors.write.get();
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION started{};
    if (!start_with_retries(program, command_line, [&](wchar_t* line) {
            return CreateProcessW(program.c_str(), line, nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                  environment.empty() ? nullptr : environment.data(),
                                  options.working_dir ? options.working_dir->c_str() : nullptr, &startup.StartupInfo,
                                  &started) != FALSE;
        })) {
        throw_last_io_error(program_text);
    }
    StartedHandles handles = take_started_handles(started);
    if (!handles.process) throw_started_without_process(program_text);
    UniqueHandle process = std::move(handles.process);
    handles.thread.reset();  // nothing resumes or waits on it: closed at once
    seams::child_created();

    const auto kill = [&process, job_handle] {
        if (job_handle) {
            TerminateJobObject(job_handle, 1);
        } else {
            TerminateProcess(process.get(), 1);
        }
    };

    // Our copies of the child's ends must go, or the streams never end.
    child_input.reset();
    output.write.reset();
    errors.write.reset();

    const auto started_at = std::chrono::steady_clock::now();
    StreamDrain stdout_drain(std::move(output.read), options.on_stdout, options.keep_output, program_text);
    StreamDrain stderr_drain(std::move(errors.read), options.on_stderr, options.keep_output, program_text);
    std::optional<InputFeed> input_feed;
    if (input) input_feed.emplace(std::move(input->write), *options.stdin_bytes);
    KillUnlessReleased kill_on_unwind([&kill, &process] {
        kill();
        WaitForSingleObject(process.get(), INFINITE);
    });

    if (options.on_started) options.on_started(handles.pid, process.get());

    RunResult result;
    for (;;) {
        DWORD wait_ms = options.should_cancel ? static_cast<DWORD>(cancel_poll_interval.count()) : INFINITE;
        if (options.timeout) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
                *options.timeout - (std::chrono::steady_clock::now() - started_at));
            if (remaining.count() <= 0) {
                result.timed_out = true;
                break;
            }
            const auto remaining_ms = static_cast<DWORD>(std::min<long long>(remaining.count(), INFINITE - 1));
            wait_ms = std::min(wait_ms, remaining_ms);
        }
        if (tracking_job) {
            // The whole tree: the child first, then whatever it started.
            if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0 && job_is_empty(tracking_job.get())) break;
            Sleep(std::min(wait_ms, tree_poll_interval_ms));
        } else {
            const DWORD waited = WaitForSingleObject(process.get(), wait_ms);
            if (waited == WAIT_OBJECT_0) break;
            if (waited == WAIT_FAILED) throw_last_io_error(program_text);
        }
        if (options.should_cancel && options.should_cancel()) {
            result.cancelled = true;
            break;
        }
    }
    if (result.timed_out || result.cancelled) {
        kill();
        WaitForSingleObject(process.get(), INFINITE);
    }
    kill_on_unwind.release();

    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) throw_last_io_error(program_text);
    result.exit_code = exit_code;

    // Whatever the child left running in its job dies now rather than when we return, so that
    // it cannot hold the streams open.
    job.reset();

    if (input_feed) input_feed->finish();
    stdout_drain.run_has_ended();
    stderr_drain.run_has_ended();
    result.stdout_bytes = stdout_drain.finish();
    result.stderr_bytes = stderr_drain.finish();
    if (stdout_drain.given_up() || stderr_drain.given_up())
        notice(program_text + ": its output stayed open after it had ended; stopped reading it " +
               std::to_string(output_read_after_end_ms / 1000) + " s later");
    return result;
}

void start_detached(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    const std::wstring command_line = build_command_line(program, arguments);
    // None of our standard handles: a program that runs on after us would otherwise be given
    // them (Wine hands it their files), and whoever reads our output would wait for it too.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started{};
    const auto create = [&](DWORD flags) {
        return start_with_retries(program, command_line, [&](wchar_t* line) {
            return CreateProcessW(program.c_str(), line, nullptr, nullptr, FALSE,
                                  flags | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                                  &started) != FALSE;
        });
    };
    bool ok = create(CREATE_BREAKAWAY_FROM_JOB);
    // A job that does not allow breaking away refuses the flag; the child then stays in it.
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED) ok = create(0);
    if (!ok) throw_last_io_error(path_to_utf8(program));
    take_started_handles(started);  // its handles released at once
}

StartedProgram start_in_job(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                            HANDLE job) {
    const std::string program_text = path_to_utf8(program);
    const std::wstring command_line = build_command_line(program, arguments);
    LaunchAttributes attributes({}, job, program_text);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION started{};
    if (!start_with_retries(program, command_line, [&](wchar_t* line) {
            return CreateProcessW(program.c_str(), line, nullptr, nullptr, FALSE,
                                  CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &startup.StartupInfo, &started) != FALSE;
        }))
        throw_last_io_error(program_text);
    StartedHandles handles = take_started_handles(started);
    return {std::move(handles.process), handles.pid};
}

namespace {

StartedHandles create_with_token(HANDLE token, const std::filesystem::path& program,
                                 const std::vector<std::wstring>& arguments, const wchar_t* working_dir,
                                 bool hidden, DWORD flags) {
    const std::wstring command_line = build_command_line(program, arguments);
    // None of our standard handles, as for start_detached: Wine would hand it their files.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (hidden) {
        // The logon service takes only a few creation flags; the window is hidden this way.
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION started{};
    if (!start_with_retries(program, command_line, [&](wchar_t* line) {
            return CreateProcessWithTokenW(token, 0, program.c_str(), line, flags | CREATE_UNICODE_ENVIRONMENT,
                                           nullptr, working_dir, &startup, &started) != FALSE;
        }))
        throw_last_io_error(path_to_utf8(program));
    return take_started_handles(started);
}

}  // namespace

std::uint32_t run_process_tree_with_token(HANDLE token, const std::filesystem::path& program,
                                          const std::vector<std::wstring>& arguments,
                                          const std::filesystem::path& working_dir) {
    const std::string program_text = path_to_utf8(program);
    UniqueHandle tracking_job(create_tracking_job());
    if (!tracking_job) throw_last_io_error(program_text);
    // Suspended until it is in the job, so that nothing it starts escapes the wait.
    StartedHandles child = create_with_token(token, program, arguments, working_dir.c_str(), true, CREATE_SUSPENDED);
    if (!child.process) throw_started_without_process(program_text);
    if (!AssignProcessToJobObject(tracking_job.get(), child.process.get()) ||
        ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        TerminateProcess(child.process.get(), 1);
        SetLastError(code);
        throw_last_io_error(program_text);
    }
    child.thread.reset();
    while (!(WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0 && job_is_empty(tracking_job.get())))
        Sleep(tree_poll_interval_ms);
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(child.process.get(), &exit_code)) throw_last_io_error(program_text);
    return exit_code;
}

void start_detached_with_token(HANDLE token, const std::filesystem::path& program,
                               const std::vector<std::wstring>& arguments) {
    create_with_token(token, program, arguments, nullptr, false, 0);
}

}  // namespace vorlent::platform

#include "platform/process.h"

#include "platform/background_thread.h"
#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/notices.h"
#include "platform/text.h"
#include "platform/token_folders.h"
#include "built_programs.h"
#include "host_links.h"
#include "standin.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace vorlent::platform {
namespace {

using testing::StandinScript;
using testing::TempDir;

std::vector<std::string> parse_command_line(const std::wstring& line) {
    int count = 0;
    LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(parsed[i]));
    LocalFree(parsed);
    return out;
}

// Arguments that a careless join would split, merge or strip.
const std::vector<std::wstring> awkward_arguments = {
    L"",
    L"plain",
    L"two words",
    L"tab\there",
    L"say \"hi\"",
    L"\"",
    L"C:\\Program Files\\",
    L"ends in two\\\\",
    L"back\\\\\"quote",
    L"\\\\server\\share",
    L"磁盘 Ünïcödé",
};

TEST(QuoteArgument, LeavesSimpleArgumentsBareAndQuotesTheRest) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"/A", L"/A"},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"dir with blank\\", L"\"dir with blank\\\\\""},
        {L"tab\tx", L"\"tab\tx\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_argument(argument), quoted) << narrow(argument);
}

TEST(QuoteArgument, CommandLineParsesBackToTheSameArguments) {
    const std::filesystem::path program = L"C:\\Program Files\\Tool\\tool.exe";
    const auto parsed = parse_command_line(build_command_line(program, awkward_arguments));
    std::vector<std::string> expected = {path_to_utf8(program)};
    for (const auto& argument : awkward_arguments) expected.push_back(narrow(argument));
    EXPECT_EQ(parsed, expected);
}

TEST(RunProcess, ArgumentsArriveIntactAndTheExitCodePassesThrough) {
    StandinScript tools;
    tools.answer("defrag", {{"exitCode", 42}});
    const RunResult result = run_process(system_tool(L"defrag.exe"), awkward_arguments);
    EXPECT_EQ(result.exit_code, 42u);
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.cancelled);

    const auto calls = tools.calls("defrag");
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> expected;
    for (const auto& argument : awkward_arguments) expected.push_back(narrow(argument));
    EXPECT_EQ(calls[0]["args"].get<std::vector<std::string>>(), expected);
}

TEST(RunProcess, DrainsLargeOutputOnBothStreamsAtOnce) {
    StandinScript tools;
    const std::string out_line(1024, 'o');
    const std::string err_line(1024, 'e');
    // Each stream far beyond a pipe buffer: reading one to its end before the other would hang.
    tools.answer("defrag", {{"stdout", out_line}, {"stdoutRepeat", 1024}, {"stderr", err_line},
                            {"stderrRepeat", 1024}, {"steps", {{{"stdout", "tail"}}}}});

    std::string seen_stdout;
    std::string seen_stderr;
    RunOptions options;
    options.on_stdout = [&](std::string_view chunk) { seen_stdout += chunk; };
    options.on_stderr = [&](std::string_view chunk) { seen_stderr += chunk; };
    const RunResult result = run_process(system_tool(L"defrag.exe"), {}, options);

    std::string expected_stdout;
    for (int i = 0; i < 1024; ++i) expected_stdout += out_line;
    expected_stdout += "tail";
    std::string expected_stderr;
    for (int i = 0; i < 1024; ++i) expected_stderr += err_line;
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_TRUE(result.stdout_bytes == expected_stdout) << "stdout has " << result.stdout_bytes.size() << " bytes";
    EXPECT_TRUE(result.stderr_bytes == expected_stderr) << "stderr has " << result.stderr_bytes.size() << " bytes";
    EXPECT_TRUE(seen_stdout == result.stdout_bytes);
    EXPECT_TRUE(seen_stderr == result.stderr_bytes);
}

TEST(RunProcess, TimeOutKillsTheChild) {
    StandinScript tools;
    tools.answer("defrag", {{"delayMs", 120000}, {"stdout", "finished"}});
    RunOptions options;
    options.timeout = std::chrono::milliseconds(300);
    const RunResult result = run_process(system_tool(L"defrag.exe"), {}, options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_NE(result.exit_code, 0u);
}

TEST(RunProcess, CancellationKillsTheChild) {
    StandinScript tools;
    tools.answer("defrag", {{"delayMs", 120000}, {"stdout", "finished"}});
    std::atomic<bool> cancel{false};
    std::uint32_t started_pid = 0;
    RunOptions options;
    options.timeout = std::chrono::seconds(60);  // only so that a broken cancel cannot hang the suite
    options.on_started = [&](std::uint32_t pid, HANDLE process) {
        started_pid = pid;
        EXPECT_EQ(GetProcessId(process), pid);
        cancel = true;
    };
    options.should_cancel = [&] { return cancel.load(); };
    const RunResult result = run_process(system_tool(L"defrag.exe"), {}, options);
    EXPECT_NE(started_pid, 0u);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.stdout_bytes, "");
}

TEST(RunProcess, EnvironmentEditsReachTheChild) {
    StandinScript tools;
    for (const char* name : {"VORLENT_RUNNER_NEW", "VORLENT_RUNNER_CASE", "VORLENT_RUNNER_GONE", "VORLENT_RUNNER_KEPT"})
        tools.record_env(name);
    tools.answer("defrag", {{"exitCode", 0}});
    set_env("Vorlent_Runner_Case", "old");
    set_env("VORLENT_RUNNER_GONE", "present");
    set_env("VORLENT_RUNNER_KEPT", "kept");

    RunOptions options;
    options.environment[L"VORLENT_RUNNER_NEW"] = L"值 with blank";
    options.environment[L"VORLENT_RUNNER_CASE"] = L"new";
    options.environment[L"VORLENT_RUNNER_GONE"] = std::nullopt;
    run_process(system_tool(L"defrag.exe"), {}, options);
    set_env("Vorlent_Runner_Case", std::nullopt);
    set_env("VORLENT_RUNNER_GONE", std::nullopt);
    set_env("VORLENT_RUNNER_KEPT", std::nullopt);

    const auto calls = tools.calls("defrag");
    ASSERT_EQ(calls.size(), 1u);
    const auto& env = calls[0]["env"];
    EXPECT_EQ(env["VORLENT_RUNNER_NEW"], "值 with blank");
    EXPECT_EQ(env["VORLENT_RUNNER_CASE"], "new");
    EXPECT_TRUE(env["VORLENT_RUNNER_GONE"].is_null());
    EXPECT_EQ(env["VORLENT_RUNNER_KEPT"], "kept");
}

TEST(RunProcess, WorkingFolderIsTheChildsCurrentFolder) {
    StandinScript tools;
    tools.answer("defrag", {{"exitCode", 0}});
    TempDir folder;
    const auto working = folder / "目录 with blank";
    std::filesystem::create_directories(working);
    RunOptions options;
    options.working_dir = working;
    run_process(system_tool(L"defrag.exe"), {}, options);
    const auto calls = tools.calls("defrag");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(std::filesystem::equivalent(path_from_utf8(calls[0]["cwd"].get<std::string>()), working));
}

TEST(RunProcess, InputBytesReachTheChildAndNoInputReadsEmpty) {
    StandinScript tools;
    tools.answer("defrag", {{"readStdin", true}});
    std::string input = "line one\r\nzwei 二\n";
    // More than a pipe buffer, so the child must read while we write.
    for (int i = 0; i < 4096; ++i) input += "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n";

    RunOptions options;
    options.stdin_bytes = input;
    run_process(system_tool(L"defrag.exe"), {}, options);
    run_process(system_tool(L"defrag.exe"), {});

    const auto calls = tools.calls("defrag");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0]["stdin"].get<std::string>() == input);
    EXPECT_EQ(calls[1]["stdin"], "");
}

TEST(RunProcess, MissingProgramThrowsTheOsErrorText) {
    TempDir folder;
    const auto missing = folder / "no such tool.exe";
    try {
        run_process(missing, {L"/?"});
        FAIL() << "a missing program started";
    } catch (const OsError& error) {
        EXPECT_EQ(error.code(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(std::string(error.what()), path_to_utf8(missing) + ": " + io_error_text(ERROR_FILE_NOT_FOUND));
    }
}

TEST(RunProcess, ChildInheritsNoHandleBesideItsStreams) {
    StandinScript tools;
    tools.answer("defrag", {{"delayMs", 20000}});
    // An inheritable pipe of ours, as another launch on another thread would have one.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    UniqueHandle read_end;
    UniqueHandle write_end;
    ASSERT_TRUE(CreatePipe(read_end.put(), write_end.put(), &inheritable, 0));

    std::atomic<bool> cancel{false};
    bool pipe_ended_while_child_ran = false;
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    options.on_started = [&](std::uint32_t, HANDLE process) {
        // Once our write end is closed the pipe ends at once, unless the child holds a copy:
        // then it ends only when the child does.
        write_end.reset();
        char byte = 0;
        DWORD got = 0;
        const bool ended = !ReadFile(read_end.get(), &byte, 1, &got, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
        pipe_ended_while_child_ran = ended && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        cancel = true;
    };
    options.should_cancel = [&] { return cancel.load(); };
    const RunResult result = run_process(system_tool(L"defrag.exe"), {}, options);
    EXPECT_TRUE(pipe_ended_while_child_ran);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timed_out);
}

TEST(RunProcess, ConcurrentRunsKeepTheirOutputApart) {
    StandinScript tools;
    for (int i = 0; i < 6; ++i) {
        tools.answer("defrag", {{"args", {std::to_string(i)}}, {"stdout", "run " + std::to_string(i) + "\n"},
                                {"stdoutRepeat", 2000}, {"exitCode", i}});
    }
    std::vector<RunResult> results(6);
    std::vector<std::string> failures(6);
    {
        std::vector<std::jthread> runs;
        for (int i = 0; i < 6; ++i) {
            // A launch that fails fails this case with its text, not the whole suite.
            runs.emplace_back([&results, &failures, i] {
                try {
                    results[static_cast<std::size_t>(i)] = run_process(system_tool(L"defrag.exe"), {std::to_wstring(i)});
                } catch (const std::exception& error) {
                    failures[static_cast<std::size_t>(i)] = error.what();
                }
            });
        }
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "run " << i;
        std::string expected;
        for (int n = 0; n < 2000; ++n) expected += "run " + std::to_string(i) + "\n";
        EXPECT_EQ(results[static_cast<std::size_t>(i)].exit_code, static_cast<std::uint32_t>(i));
        EXPECT_TRUE(results[static_cast<std::size_t>(i)].stdout_bytes == expected) << "run " << i;
    }
}

// Wine fails a process start with ERROR_INTERNAL_ERROR when the new process dies before it
// runs any of its code, which a busy machine brings about now and then.
TEST(RetryProcessStart, OnlyWinesInternalErrorAndOnlyAFewTimes) {
    const struct {
        DWORD error;
        int failed_tries;
        bool again;
    } cases[] = {
        {ERROR_INTERNAL_ERROR, 1, true},
        {ERROR_INTERNAL_ERROR, process_start_tries - 1, true},
        {ERROR_INTERNAL_ERROR, process_start_tries, false},
        {ERROR_FILE_NOT_FOUND, 1, false},
        {ERROR_ACCESS_DENIED, 1, false},
        {ERROR_NOT_ENOUGH_MEMORY, 1, false},
        {ERROR_BAD_EXE_FORMAT, 1, false},
        {ERROR_SUCCESS, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retry_process_start(c.error, c.failed_tries), c.again) << c.error << " after " << c.failed_tries;
}

// A failed try of a start as the log tells it: "<program>: start try <n> of <tries> failed: <error>; …".
std::string start_try_notice(const std::filesystem::path& program, int try_number, DWORD error, bool again) {
    return path_to_utf8(program) + ": start try " + std::to_string(try_number) + " of 4 failed: " +
           io_error_text(error) + (again ? "; trying again" : "; no more tries");
}

// The platform's notices while it lives, of one program's runs (other cases' threads may
// still run theirs).
class ProgramNotices {
public:
    explicit ProgramNotices(const std::filesystem::path& program) : program_(program) {
        std::lock_guard hold(lock());
        heard().clear();
        previous_ = set_notice_sink(&hear);
    }
    ~ProgramNotices() { set_notice_sink(previous_); }
    ProgramNotices(const ProgramNotices&) = delete;
    ProgramNotices& operator=(const ProgramNotices&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard hold(lock());
        const std::string prefix = path_to_utf8(program_) + ": ";
        std::vector<std::string> own;
        for (const std::string& line : heard())
            if (line.starts_with(prefix)) own.push_back(line);
        return own;
    }

    // The notices of one start and its run, less the tries of that start that Wine failed with
    // its internal error and that were tried again: a busy machine adds those to any run, and
    // the start still succeeds. They are told in order, numbered on from where the case's own
    // forced failures end (`forced_tries`, 0: none), so only such a sequence is left out; every
    // other line stays, a try told twice or out of order too.
    std::vector<std::string> lines_beside_start_retries(int forced_tries = 0) const {
        std::vector<std::string> kept;
        int next = forced_tries + 1;  // the number Wine's next failed try would have
        for (const std::string& line : lines()) {
            if (line == start_try_notice(program_, next, ERROR_INTERNAL_ERROR, true)) {
                ++next;
            } else {
                kept.push_back(line);
            }
        }
        return kept;
    }

private:
    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& heard() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void hear(std::string_view text) {
        std::lock_guard hold(lock());
        heard().emplace_back(text);
    }
    std::filesystem::path program_;
    NoticeSink previous_ = nullptr;
};

TEST(RunProcess, StartsAgainAfterWinesInternalErrorAndOnlyAfterIt) {
    const std::vector<std::uint32_t> internal_on_every_try(process_start_tries + 1, ERROR_INTERNAL_ERROR);
    struct Noted {
        int try_number;
        DWORD error;
        bool again;
    };
    const Noted first_internal{1, ERROR_INTERNAL_ERROR, true};
    const struct {
        const char* name;
        std::vector<std::uint32_t> failures;  // one try each, in order
        DWORD error;                          // the start's failure; 0: the tool ran
        std::size_t left;                     // failures that no try took
        std::vector<Noted> noted;             // the tries the log tells of
    } cases[] = {
        {"one internal error", {ERROR_INTERNAL_ERROR}, 0, 0, {first_internal}},
        {"internal errors up to the last try",
         std::vector<std::uint32_t>(process_start_tries - 1, ERROR_INTERNAL_ERROR),
         0,
         0,
         {first_internal, {2, ERROR_INTERNAL_ERROR, true}, {3, ERROR_INTERNAL_ERROR, true}}},
        {"an internal error on every try",
         internal_on_every_try,
         ERROR_INTERNAL_ERROR,
         1,
         {first_internal, {2, ERROR_INTERNAL_ERROR, true}, {3, ERROR_INTERNAL_ERROR, true},
          {4, ERROR_INTERNAL_ERROR, false}}},
        {"another error", {ERROR_ACCESS_DENIED}, ERROR_ACCESS_DENIED, 0, {}},
        {"another error after an internal one",
         {ERROR_INTERNAL_ERROR, ERROR_NOT_ENOUGH_MEMORY},
         ERROR_NOT_ENOUGH_MEMORY,
         0,
         {first_internal, {2, ERROR_NOT_ENOUGH_MEMORY, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinScript tools;
        tools.answer("defrag", {{"stdout", "ran"}, {"exitCode", 7}});
        testing::ProcessStartFailures failures(c.failures);
        const auto program = system_tool(L"defrag.exe");
        const ProgramNotices notices(program);
        try {
            const RunResult result = run_process(program, {L"/A"});
            EXPECT_EQ(c.error, 0u) << "the start was made";
            EXPECT_EQ(result.exit_code, 7u);
            EXPECT_EQ(result.stdout_bytes, "ran");
        } catch (const OsError& error) {
            EXPECT_EQ(error.code(), c.error);
            EXPECT_EQ(std::string(error.what()), path_to_utf8(program) + ": " + io_error_text(c.error));
        }
        EXPECT_EQ(failures.left(), c.left);
        EXPECT_EQ(tools.calls("defrag").size(), c.error == 0 ? 1u : 0u);
        std::vector<std::string> expected;
        for (const Noted& noted : c.noted)
            expected.push_back(start_try_notice(program, noted.try_number, noted.error, noted.again));
        // The tries after the forced failures are the system's, which Wine may fail too.
        const auto forced_tries = static_cast<int>(c.failures.size() - c.left);
        EXPECT_EQ(notices.lines_beside_start_retries(forced_tries), expected);
    }
}

// The entries of the access list of the object `handle` is open on, as "allows <SID>" or
// "denies <SID>", or the one line "no access list" for an object open to everyone.
std::vector<std::string> access_list_of(HANDLE handle) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return {"unreadable"};
    const UniqueLocalMemory descriptor_owner(descriptor);
    if (!list) return {"no access list"};
    std::vector<std::string> entries;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(list, i, &ace)) return {"unreadable"};
        const auto type = static_cast<const ACE_HEADER*>(ace)->AceType;
        if (type != ACCESS_ALLOWED_ACE_TYPE && type != ACCESS_DENIED_ACE_TYPE) {
            entries.push_back("an entry of type " + std::to_string(type));
            continue;
        }
        // Both kinds keep the SID in the same place.
        LPWSTR sid = nullptr;
        ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid);
        const UniqueLocalMemory sid_owner(sid);
        entries.push_back((type == ACCESS_ALLOWED_ACE_TYPE ? "allows " : "denies ") + (sid ? narrow(sid) : "?"));
    }
    return entries;
}

// Wine enforces no access list, so what the pipes get is read back from them.
TEST(RunProcess, OutputPipesAreOpenToTheOwnUserAndSystemAlone) {
    StandinScript tools;
    tools.answer("defrag", {{"stdout", "ran"}});
    std::vector<std::vector<std::string>> lists;
    const testing::OutputPipeHook read_lists([&](const std::wstring&, HANDLE pipe) { lists.push_back(access_list_of(pipe)); });
    EXPECT_EQ(run_process(system_tool(L"defrag.exe"), {}).stdout_bytes, "ran");
    const std::vector<std::string> own_and_system = {"allows " + narrow(own_user_sid()), "allows S-1-5-18"};
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{own_and_system, own_and_system}))
        << "one list for each of the two output pipes";
}

// A launch that cannot have an output pipe no one else holds is given up before its program
// starts, with a sentence that says why. The pipe opened first by another is opened here by the
// test, a process of the same user (as every process under Wine is), which the list lets in.
TEST(RunProcess, ALaunchWithoutAnOutputPipeOfItsOwnIsNotStartedAndSaysWhy) {
    constexpr std::int32_t generator_failure = static_cast<std::int32_t>(0xC0000001);  // STATUS_UNSUCCESSFUL
    const struct {
        const char* name;
        bool opened_first_by_another;
        std::optional<std::int32_t> random_failure;
        DWORD code;
        std::string reason;
    } cases[] = {
        {"another process opened the pipe first", true, std::nullopt, ERROR_PIPE_BUSY,
         "another process opened the pipe made for its output before this one could"},
        {"the random number generator failed", false, generator_failure, static_cast<DWORD>(generator_failure),
         "the system's random number generator failed (" + windows_error_text(HRESULT_FROM_NT(generator_failure)) +
             ") and its output pipe needs a name that others cannot guess"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinScript tools;
        tools.answer("defrag", {{"stdout", "ran"}});
        std::optional<testing::RandomSourceFailure> failing;
        if (c.random_failure) failing.emplace(*c.random_failure);
        UniqueHandle foreign;
        const testing::OutputPipeHook open_first([&](const std::wstring& name, HANDLE) {
            if (c.opened_first_by_another && !foreign)
                foreign.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        });
        const auto program = system_tool(L"defrag.exe");
        try {
            run_process(program, {});
            ADD_FAILURE() << "the run was made";
        } catch (const OsError& error) {
            EXPECT_EQ(std::string(error.what()), path_to_utf8(program) + ": " + c.reason + ", so it was not started");
            EXPECT_EQ(error.code(), c.code);
        }
        EXPECT_EQ(static_cast<bool>(foreign), c.opened_first_by_another) << "the other process's open";
        EXPECT_TRUE(tools.calls("defrag").empty()) << "the program was started";
    }
}

// The handles a stand-in gave this process with "handOutputTo" (its output's ends); closed here.
void close_handed_output(const StandinScript& tools) {
    for (const auto& call : tools.calls("defrag"))
        if (call.value("event", "") == "handedOutput")
            for (const auto& handle : call["handles"]) CloseHandle(reinterpret_cast<HANDLE>(handle.get<std::uintptr_t>()));
}

// Something outside the child's job keeps its output open after it has ended (a process it
// started that way; under Wine the console host of a child killed as it started, which never
// ends): the run still returns soon after, with what the child wrote, and the log says why.
TEST(RunProcess, OutputHeldOpenAfterTheChildEndedEndsTheRunSoonAfter) {
    struct Case {
        const char* name;
        bool cancel;
        std::vector<std::uint32_t> start_failures;  // as Wine fails starts on a busy machine
    };
    // One case's checks; an ASSERT in them ends that case alone.
    const auto check = [](const Case& c) {
        StandinScript tools;
        nlohmann::ordered_json rule = {{"handOutputTo", GetCurrentProcessId()}, {"stdout", "written"}, {"exitCode", 3}};
        if (c.cancel) rule["steps"] = {{{"delayMs", 120000}}};
        tools.answer("defrag", rule);
        const auto program = system_tool(L"defrag.exe");
        const ProgramNotices notices(program);
        const testing::ProcessStartFailures failures(c.start_failures);
        std::atomic<bool> wrote{false};
        RunOptions options;
        options.on_stdout = [&](std::string_view) { wrote = true; };
        options.should_cancel = [&] { return c.cancel && wrote.load(); };
        auto run = std::async(std::launch::async, [&] { return run_process(program, {}, options); });
        // A bound for a run that never returns: the held ends are closed then, so that it does.
        const bool returned = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        close_handed_output(tools);
        const RunResult result = run.get();
        ASSERT_TRUE(returned) << "the run waited for the output as long as something held it open";
        EXPECT_EQ(result.stdout_bytes, "written");
        EXPECT_EQ(result.cancelled, c.cancel);
        EXPECT_EQ(result.exit_code, c.cancel ? 1u : 3u);  // a cancelled child is ended with 1
        EXPECT_EQ(failures.left(), 0u);
        EXPECT_EQ(notices.lines_beside_start_retries(),
                  std::vector<std::string>{path_to_utf8(program) +
                                           ": its output stayed open after it had ended; stopped reading it 5 s later"});
    };
    for (const Case& c : {Case{"the child ends by itself", false, {}}, Case{"the child is cancelled", true, {}},
                          Case{"the child ends by itself after a start that Wine failed", false, {ERROR_INTERNAL_ERROR}}}) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST(KillOnCloseJob, ClosingTheJobKillsItsProcesses) {
    StandinScript tools;
    tools.answer("defrag", {{"delayMs", 120000}, {"stdout", "finished"}});
    std::optional<KillOnCloseJob> job(std::in_place);
    RunOptions options;
    options.kill_on_close_job = false;
    options.timeout = std::chrono::seconds(60);
    bool assigned = false;
    options.on_started = [&](std::uint32_t, HANDLE process) {
        assigned = job->assign(process);
        job.reset();
    };
    const RunResult result = run_process(system_tool(L"defrag.exe"), {}, options);
    EXPECT_TRUE(assigned);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.stdout_bytes, "");
}

// The ids of the processes that run this program file (its name alone), as the system lists them.
std::vector<DWORD> processes_named(const std::wstring& file_name) {
    std::vector<DWORD> found;
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry)) return found;
    do {
        if (_wcsicmp(entry.szExeFile, file_name.c_str()) == 0) found.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.get(), &entry));
    return found;
}

// Ends, when it goes, whatever still runs the program file: a case that fails must not leave a
// process behind (under Wine it would hold the suite's output open).
class EndsProcessesNamed {
public:
    explicit EndsProcessesNamed(std::wstring file_name) : file_name_(std::move(file_name)) {}
    ~EndsProcessesNamed() {
        for (const DWORD pid : processes_named(file_name_)) {
            const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
            if (process) TerminateProcess(process.get(), 1);
        }
    }
    EndsProcessesNamed(const EndsProcessesNamed&) = delete;
    EndsProcessesNamed& operator=(const EndsProcessesNamed&) = delete;

private:
    std::wstring file_name_;
};

// A program killed while it starts a tool leaves no tool frozen before its first instruction
// (one that nothing will ever resume): a tool bound to die with the program dies with it, and one
// whose whole process tree is waited for (an uninstaller) runs to its end.
TEST(RunProcess, AProgramKilledWhileItStartsAToolLeavesNoToolFrozen) {
    const struct {
        const char* name;
        std::vector<std::wstring> launch;
        nlohmann::ordered_json rule;
        std::size_t ends;
    } cases[] = {
        {"bound to the program", {}, {{"delayMs", 120000}, {"recordEnd", true}}, 0},
        {"process tree waited for", {L"--tree"}, {{"recordEnd", true}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinScript tools;
        // A name of this test's own, by which the tool's processes are found.
        const std::wstring tool = L"launched-" + std::to_wstring(GetCurrentProcessId());
        const std::wstring file_name = tool + L".exe";
        const auto program = tools.dir() / file_name;
        ASSERT_TRUE(CopyFileW(system_tool(L"defrag.exe").c_str(), program.c_str(), FALSE));
        tools.answer(narrow(tool), c.rule);
        const EndsProcessesNamed leftovers(file_name);

        std::vector<std::wstring> arguments = c.launch;
        arguments.push_back(program.wstring());
        RunOptions options;
        options.kill_on_close_job = false;  // a job of ours would end the tool with the launcher
        options.timeout = std::chrono::seconds(60);
        const RunResult launcher = run_process(testing::windows_path(KILLED_LAUNCHER_EXE), arguments, options);
        ASSERT_EQ(launcher.exit_code, 3u) << "the launcher was not ended as its child appeared";

        for (int i = 0; i < 600 && !processes_named(file_name).empty(); ++i) Sleep(100);
        EXPECT_TRUE(processes_named(file_name).empty()) << "the tool is still there";
        std::size_t ends = 0;
        for (const auto& call : tools.calls(narrow(tool))) ends += call.value("event", "") == "end";
        EXPECT_EQ(ends, c.ends);
    }
}

// Our standard handles, pointed at one pipe for the life of the object.
class StandardHandlesOnPipe {
public:
    explicit StandardHandlesOnPipe(HANDLE pipe) {
        for (DWORD which : kWhich) SetStdHandle(which, pipe);
    }
    ~StandardHandlesOnPipe() {
        for (std::size_t i = 0; i < std::size(kWhich); ++i) SetStdHandle(kWhich[i], previous_[i]);
    }
    StandardHandlesOnPipe(const StandardHandlesOnPipe&) = delete;
    StandardHandlesOnPipe& operator=(const StandardHandlesOnPipe&) = delete;

private:
    static constexpr DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE previous_[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
};

// Our own token as a primary token, as the user's shell's would be.
UniqueHandle own_primary_token() {
    UniqueHandle own;
    UniqueHandle primary;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.put()))
        DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, primary.put());
    return primary;
}

struct UnwaitedStart {
    const char* name;
    std::function<void()> start;
};

// The starts that do not wait for their program, each of defrag /A: on its own, with `token`, and
// in `job` when one is given.
std::vector<UnwaitedStart> unwaited_starts(HANDLE token, HANDLE job = nullptr) {
    std::vector<UnwaitedStart> starts = {
        {"start_detached", [] { start_detached(system_tool(L"defrag.exe"), {L"/A"}); }},
        {"start_detached_with_token", [token] { start_detached_with_token(token, system_tool(L"defrag.exe"), {L"/A"}); }},
    };
    if (job) starts.push_back({"start_in_job", [job] { start_in_job(system_tool(L"defrag.exe"), {L"/A"}, job); }});
    return starts;
}

// A program left to run on its own (an installer that outlives us, a browser started through
// the user's shell) gets none of our standard handles: holding our output, it would keep
// whoever reads it waiting for as long as it runs.
TEST(StartDetached, TheProgramHoldsNoneOfOurStandardHandles) {
    const UniqueHandle token = own_primary_token();
    ASSERT_TRUE(token);
    for (const auto& start : unwaited_starts(token.get())) {
        SCOPED_TRACE(start.name);
        StandinScript tools;
        tools.answer("defrag", {{"waitForFile", "go"}, {"recordEnd", true}});
        UniqueHandle read_end;
        UniqueHandle write_end;
        ASSERT_TRUE(CreatePipe(read_end.put(), write_end.put(), nullptr, 0));
        {
            StandardHandlesOnPipe ours(write_end.get());
            start.start();
        }
        write_end.reset();
        for (int i = 0; i < 600 && tools.calls("defrag").empty(); ++i) Sleep(100);
        ASSERT_EQ(tools.calls("defrag").size(), 1u) << "the program did not start";

        // It runs now, waiting for its file: the pipe has ended unless it holds a copy.
        DWORD available = 0;
        const bool readable = PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr);
        const DWORD code = GetLastError();
        std::ofstream(tools.dir() / "go") << "go";
        for (int i = 0; i < 600 && tools.calls("defrag").size() < 2; ++i) Sleep(100);
        EXPECT_FALSE(readable);
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_BROKEN_PIPE));
        EXPECT_EQ(tools.calls("defrag").size(), 2u) << "the program did not end";
    }
}

// The starts that do not wait for their program make their start again too.
TEST(StartDetached, EveryFormStartsAgainAfterWinesInternalError) {
    const UniqueHandle token = own_primary_token();
    ASSERT_TRUE(token);
    const TrackingJob job;
    for (const auto& start : unwaited_starts(token.get(), job.get())) {
        SCOPED_TRACE(start.name);
        StandinScript tools;
        tools.answer("defrag", {{"exitCode", 0}});
        testing::ProcessStartFailures failures({ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR});
        EXPECT_NO_THROW(start.start());
        EXPECT_EQ(failures.left(), 0u);
        for (int i = 0; i < 600 && tools.calls("defrag").empty(); ++i) Sleep(100);
        EXPECT_EQ(tools.calls("defrag").size(), 1u) << "the program did not start";
    }
}

TEST(SystemTool, IsInTheSystemFolder) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_TRUE(std::filesystem::equivalent(system_tool(L"defrag.exe").parent_path(),
                                            std::filesystem::path(std::wstring(system, length))));
    EXPECT_EQ(system_tool(L"defrag.exe").filename(), L"defrag.exe");
}

// A start hands its handles to their owners only where it gave a process: the record of one that
// gave none (Wine's start of a Unix program) holds whatever Wine's stack held, and a "thread
// handle" closed from there closes another handle of this process that has that value.
TEST(StartedHandles, AreTakenOnlyFromAStartThatGaveItsProcess) {
    const auto is_open = [](HANDLE handle) {
        DWORD flags = 0;
        return GetHandleInformation(handle, &flags) != FALSE;
    };
    UniqueHandle bystander(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(bystander);
    {
        const PROCESS_INFORMATION no_process{nullptr, bystander.get(), 1879479264, 1};
        const StartedHandles taken = take_started_handles(no_process);
        EXPECT_FALSE(taken.process);
        EXPECT_FALSE(taken.thread);
        EXPECT_EQ(taken.pid, 0u);
    }
    EXPECT_TRUE(is_open(bystander.get())) << "a start without a process closed a handle it was never given";

    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    {
        const PROCESS_INFORMATION full{process, thread, GetCurrentProcessId(), GetCurrentThreadId()};
        const StartedHandles taken = take_started_handles(full);
        EXPECT_EQ(taken.process.get(), process);
        EXPECT_EQ(taken.thread.get(), thread);
        EXPECT_EQ(taken.pid, GetCurrentProcessId());
    }
    EXPECT_FALSE(is_open(process)) << "the process handle outlived its owner";
    EXPECT_FALSE(is_open(thread)) << "the thread handle outlived its owner";
}

// The desktop program starts the page's browser in a job; under Wine the browser's launcher is
// a script of the host, which Wine starts with no process handle and a record of garbage. The
// start then names no process of its own (a garbage id would let it focus or close the windows
// of whatever process had that id).
TEST(StartInJob, AHostProgramUnderWineGivesNoProcessNorId) {
    if (!running_under_wine()) GTEST_SKIP() << "only Wine starts a program of the host";
    TrackingJob job;
    const auto script = testing::source_tree() / "tests" / "support" / "host_program.sh";
    const StartedProgram started = start_in_job(script, {}, job.get());
    EXPECT_FALSE(started.process);
    EXPECT_EQ(started.pid, 0u);
}

// A run waits for its program's end, which such a start gives no way to see: the run fails at
// once and says why, whether it waits for the program alone or for all it started, also when it
// starts it with another token. Each run is made on a thread of its own and awaited with a bound,
// so that a run that waits for ever fails the case and not the whole suite at its time limit.
TEST(RunProcess, AHostProgramUnderWineFailsTheRunAtOnceAndSaysWhy) {
    if (!running_under_wine()) GTEST_SKIP() << "only Wine starts a program of the host";
    const auto script = testing::source_tree() / "tests" / "support" / "host_program.sh";
    // Held by the runs too: one that never comes back still has it.
    const auto token = std::make_shared<UniqueHandle>(own_primary_token());
    ASSERT_TRUE(*token);
    const auto run_with = [script](bool whole_tree) {
        return [script, whole_tree] {
            RunOptions options;
            options.wait_for_process_tree = whole_tree;
            run_process(script, {}, options);
        };
    };
    const struct {
        const char* name;
        std::function<void()> run;
    } runs[] = {
        {"run_process", run_with(false)},
        {"run_process of the whole tree", run_with(true)},
        {"run_process_tree_with_token",
         [script, token] { run_process_tree_with_token(token->get(), script, {}, script.parent_path()); }},
    };
    // Each run's failure text, "" for a run that came back as ended.
    std::vector<std::future<std::string>> outcomes;
    for (const auto& run : runs) {
        auto outcome = std::make_shared<std::promise<std::string>>();
        outcomes.push_back(outcome->get_future());
        start_background_thread([outcome, call = run.run] {
            try {
                call();
                outcome->set_value("");
            } catch (const std::exception& error) {
                outcome->set_value(error.what());
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE(runs[i].name);
        if (outcomes[i].wait_until(deadline) != std::future_status::ready) {
            ADD_FAILURE() << "the run had not come back 60 s after its start: it waits for a program whose end it "
                             "cannot see";
            continue;
        }
        const std::string failure = outcomes[i].get();
        EXPECT_NE(failure.find("gave no process to wait for"), std::string::npos)
            << (failure.empty() ? "a run without a process came back as ended" : failure);
    }
}

}  // namespace
}  // namespace vorlent::platform

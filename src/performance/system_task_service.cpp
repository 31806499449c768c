/*
 * Runs one maintenance task at a time for a client and holds the caller until the tool has ended.
 * A run claims the slot, builds and runs the command and, when DISM's outcome calls for it, runs
 * Disk Cleanup as a second tool under the same claim before the outcomes are merged. A stop has to
 * come from another thread: it sets a flag that the running tool's poll reads, then waits for the
 * claim to be released. The mutex guards claim, owner and flag, and is not held while a tool runs.
 */
#include "performance/system_task_service.h"

#include "platform/handles.h"
#include "platform/process.h"
#include "platform/text.h"

#include <chrono>

namespace vorlent::performance {

namespace {

void start_trusted_installer() {
    // DISM needs the Windows Modules Installer; whether this start works does not matter.
    try {
        platform::RunOptions options;
        // This runs inside the claimed slot, so a hanging sc.exe must not hold up the task without
        // end.
        options.timeout = std::chrono::seconds(30);
        platform::run_process(platform::system_tool(L"sc.exe"), {L"start", L"TrustedInstaller"}, options);
    } catch (...) {
    }
}

}  // namespace

// Fills either command or failure. The registry marks are written before cleanmgr.exe is looked
// for, so they stay behind when that file is missing.
DiskCleanupPrepared prepare_disk_cleanup_fallback(HKEY root, const std::wstring& handlers_key,
                                                  const std::filesystem::path& windows) {
    DiskCleanupPrepared prepared;
    int marked = 0;
    for (const wchar_t* handler :
         {L"Windows Update Cleanup", L"Update Cleanup", L"Delivery Optimization Files", L"Temporary Setup Files"}) {
        HKEY opened = nullptr;
        const std::wstring path = handlers_key + L"\\" + handler;
        // Opening does not create a key, so a handler that this Windows lacks is skipped instead
        // of invented. One marked handler out of the four is enough to go on.
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) continue;
        platform::UniqueRegKey key(opened);
        // Disk Cleanup includes a handler in /sagerun:91 when its StateFlags0091 value is 2, so
        // the value name and the argument below must keep the same number.
        const DWORD value = 2;
        if (RegSetValueExW(key.get(), L"StateFlags0091", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value) == ERROR_SUCCESS)
            ++marked;
    }
    if (marked == 0) {
        prepared.failure = "No Disk Cleanup update handlers available";
        return prepared;
    }
    const std::filesystem::path cleanmgr = native_system_tool(windows, L"cleanmgr.exe");
    std::error_code ignored;
    // The error_code overload does not throw; a path that cannot be checked counts as missing.
    if (!std::filesystem::exists(cleanmgr, ignored)) {
        prepared.failure = "cleanmgr not found: " + platform::path_to_utf8(cleanmgr);
        return prepared;
    }
    prepared.command = TaskCommand{cleanmgr, {L"/sagerun:91"}, cleanmgr.parent_path()};
    return prepared;
}

ServiceTaskRunner::ServiceTaskRunner(ServiceTaskEnvironment environment) : environment_(std::move(environment)) {}

// Both the main tool and the fallback go through here and poll the same flag, so a stop reaches
// whichever is running. The empty callback means no progress reports.
TaskRunStart ServiceTaskRunner::run_one(const TaskCommand& command) {
    return run_task_process(
        command, {},
        [this] {
            std::lock_guard lock(mutex_);
            return cancel_requested_;
        },
        environment_.decode);
}

ipc::OperationOutcome<ipc::SystemTaskOutcome> ServiceTaskRunner::run(const std::string& task_id, std::uint32_t owner_pid) {
    {
        // Test and claim in one step: a second client never shares (or kills) this run's tool.
        std::lock_guard lock(mutex_);
        if (running_) return {std::nullopt, std::string(task_already_running_text)};
        running_ = true;
        owner_pid_ = owner_pid;
        cancel_requested_ = false;
    }
    // Frees the slot on every way out of run, early returns and exceptions included; without it
    // one failed start would block all later tasks. The notification wakes a cancel that is
    // waiting for the end.
    struct Release {
        ServiceTaskRunner& runner;
        ~Release() {
            std::lock_guard lock(runner.mutex_);
            runner.running_ = false;
            runner.cancel_requested_ = false;
            runner.ended_.notify_all();
        }
    } release{*this};

    if (task_id == "winsxs_cleanup") {
        if (environment_.start_trusted_installer) environment_.start_trusted_installer();
        else start_trusted_installer();
    }
    BuiltTaskCommand built = build_task_command(task_id, environment_.folders);
    if (!built.command) return {std::nullopt, built.failure};
    TaskRunStart dism = run_one(*built.command);
    // No value means that the tool never ran. A tool that ran and failed still gives a value, with
    // its success flag false.
    if (!dism.outcome) return {std::nullopt, dism.failure};

    TaskRunOutcome outcome = *dism.outcome;
    if (wants_disk_cleanup_fallback(task_id, outcome)) {
        DiskCleanupPrepared fallback =
            prepare_disk_cleanup_fallback(environment_.handlers_root, environment_.handlers_key, environment_.folders.windows);
        std::optional<TaskRunOutcome> cleaned;
        // If the fallback could not be prepared or started, cleaned stays empty and the merge gets
        // DISM's outcome with nothing beside it.
        if (fallback.command) cleaned = run_one(*fallback.command).outcome;
        outcome = merge_disk_cleanup_outcome(outcome, cleaned);
    }
    ServiceTaskResult result = service_task_result(task_id, outcome);
    return {ipc::SystemTaskOutcome{result.success, result.log}, {}};
}

bool ServiceTaskRunner::cancel(std::uint32_t caller_pid, bool any) {
    std::unique_lock lock(mutex_);
    if (!running_) return false;
    if (!any && owner_pid_ != caller_pid) return false;
    // The wait below gives up the mutex, which the poll and Release both need. Its result is not
    // looked at: true means that a stop was asked of a running task, also when the ten seconds ran
    // out.
    cancel_requested_ = true;
    // The runner ends the tool's job at its next poll; the answer waits for that, within reason.
    ended_.wait_for(lock, std::chrono::seconds(10), [this] { return !running_; });
    return true;
}

// Built at first use; both operations must reach this same object, or a cancel would look at a
// slot that is never claimed.
ServiceTaskRunner& service_task_runner() {
    static ServiceTaskRunner runner;
    return runner;
}

void register_system_task_service_operations(ipc::ServiceOperations& operations) {
    operations.run_system_task = [](const std::string& task_id, std::uint32_t owner_pid) {
        return service_task_runner().run(task_id, owner_pid);
    };
    operations.cancel_system_task = [](std::uint32_t caller_pid, bool any) {
        return service_task_runner().cancel(caller_pid, any);
    };
}

}  // namespace vorlent::performance

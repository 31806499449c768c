#pragma once
// The privileged service's side of the system tasks: one task at a time, run to its end for
// the client that asked (no progress on the way), stoppable from a second connection and by
// the service's stop. `winsxs_cleanup` falls back to Disk Cleanup when DISM is denied.

#include "ipc/service_operations.h"
#include "performance/system_task_rules.h"
#include "performance/system_task_runner.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace vorlent::performance {

// The Disk Cleanup handlers marked for the fallback's set, under HKLM in the product.
inline constexpr const wchar_t* disk_cleanup_handler_root = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches";

struct DiskCleanupPrepared {
    std::optional<TaskCommand> command;
    std::string failure;  // "No Disk Cleanup update handlers available" or "cleanmgr not found: …"
};
// Marks the update handlers for set 91 and builds `cleanmgr.exe /sagerun:91`.
DiskCleanupPrepared prepare_disk_cleanup_fallback(HKEY root, const std::wstring& handlers_key,
                                                  const std::filesystem::path& windows);

// Where the service's runs get their tools and how they start TrustedInstaller; tests
// replace the folders, the handler key and the start.
struct ServiceTaskEnvironment {
    TaskToolFolders folders = system_task_tool_folders();
    HKEY handlers_root = HKEY_LOCAL_MACHINE;
    std::wstring handlers_key = disk_cleanup_handler_root;
    std::function<void()> start_trusted_installer;  // empty: sc.exe start TrustedInstaller
    TaskLineDecoder decode;
};

// The service's one task slot.
class ServiceTaskRunner {
public:
    explicit ServiceTaskRunner(ServiceTaskEnvironment environment = {});

    // Runs the task to its end for `owner_pid`'s process; a second run while one is under way
    // is refused.
    ipc::OperationOutcome<ipc::SystemTaskOutcome> run(const std::string& task_id, std::uint32_t owner_pid = 0);
    // Stops the running task and waits until its tool is gone; true when one was stopped.
    // Without `any`, only a task that `caller_pid`'s process started is stopped. A stop while
    // nothing runs leaves the next run alone.
    bool cancel(std::uint32_t caller_pid = 0, bool any = true);

private:
    TaskRunStart run_one(const TaskCommand& command);

    ServiceTaskEnvironment environment_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
    std::uint32_t owner_pid_ = 0;
    bool cancel_requested_ = false;
};

// The process's runner behind the service's two slots.
ServiceTaskRunner& service_task_runner();
void register_system_task_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::performance

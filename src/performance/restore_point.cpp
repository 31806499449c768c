/*
 * Runs a fixed PowerShell command as a child process and turns its exit code and output into an
 * optional failure text, where nullopt means success. A request enters through
 * request_restore_point, which gives the IPC layer a callback for doing the work locally; the
 * service's operation slot leads to the same local function. Errors thrown while preparing or
 * running the child are turned into failure text there too.
 */
#include "performance/restore_point.h"

#include "ipc/privileged.h"
#include "platform/console_text.h"
#include "platform/error_text.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/report_text.h"

namespace vorlent::performance {

std::string restore_point_script() {
    return "Checkpoint-Computer -Description $env:" + std::string(restore_point_description_variable) +
           " -RestorePointType 'MODIFY_SETTINGS'";
}

std::vector<std::wstring> restore_point_arguments() {
    return {L"-NoProfile", L"-NonInteractive", L"-Command", platform::widen(restore_point_script())};
}

std::optional<std::string> judge_restore_point_run(std::uint32_t exit_code, const std::string& stdout_text,
                                                   const std::string& stderr_text) {
    if (exit_code == 0) return std::nullopt;
    // The error stream wins; standard output is used only when the error stream is blank after
    // trimming.
    const std::string err = platform::trim_unicode_space(stderr_text);
    const std::string message = err.empty() ? platform::trim_unicode_space(stdout_text) : err;
    // A non-zero exit whose message says a point was already created counts as success. Only these
    // English and Chinese wordings are recognised.
    if (message.find("already created a restore point") != std::string::npos ||
        message.find("已创建还原点") != std::string::npos)
        return std::nullopt;
    if (message.empty()) return std::string("Failed to create restore point (System Restore may be disabled)");
    return message;
}

std::optional<std::string> create_restore_point_local(const std::string& description) {
    try {
        platform::RunOptions options;
        // The name must be the one the script reads, so both take it from the same constant.
        options.environment[platform::widen(restore_point_description_variable)] = platform::widen(description);
        const auto run = platform::run_process(platform::system_tool(L"WindowsPowerShell\\v1.0\\powershell.exe"),
                                               restore_point_arguments(), options);
        return judge_restore_point_run(run.exit_code, platform::decode_console_output(run.stdout_bytes),
                                       platform::decode_console_output(run.stderr_bytes));
    } catch (const platform::OsError& e) {
        return "Failed to run PowerShell: " + platform::io_error_text(e.code());
    } catch (const std::exception& e) {
        return "Failed to run PowerShell: " + std::string(e.what());
    }
}

std::optional<std::string> request_restore_point(const std::string& description) {
    // The callback holds the description by reference, so it must not be run after this call
    // returns.
    return ipc::privileged_create_restore_point(description,
                                                [&description] { return create_restore_point_local(description); });
}

void register_restore_point_service_operations(ipc::ServiceOperations& operations) {
    operations.create_restore_point = [](const std::string& description) -> ipc::OperationFailure {
        return create_restore_point_local(description);
    };
}

}  // namespace vorlent::performance

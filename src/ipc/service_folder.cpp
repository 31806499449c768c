/*
 * Claims the service's data folder and reports the outcome as two separate steps. The claim hands
 * its result back instead of logging it; the caller starts logging in between, then passes the
 * result to the report, which sends each event to both the log and the notice callback.
 */
#include "ipc/service_folder.h"

#include "app/data_dirs.h"
#include "app/logging.h"
#include "ipc/endpoint.h"
#include "platform/elevation.h"
#include "platform/text.h"

#include <cstdio>

namespace vorlent::ipc {

namespace {
constexpr std::string_view log_target = "VorlentService";
}  // namespace

platform::ClaimedFolder claim_service_folder(const platform::MoveAsideSteps& steps) {
    // This empty result holds no moves and no refusal, so reporting it writes nothing.
    if (!platform::is_elevated()) return {};
    return platform::claim_machine_folder(app::program_data_dir(), steps);
}

void report_service_folder(const platform::ClaimedFolder& claimed, const AdministratorNotice& tell_administrator) {
    const std::string folder = platform::path_to_utf8(app::program_data_dir());
    for (const auto& moved : claimed.moved) {
        const std::string line = "The folder " + folder + " " + moved.because + ": moved aside to " +
                                 platform::path_to_utf8(moved.to) + ", and a new one made";
        log::warn(log_target, line);
        tell_administrator(platform::EventLogKind::Warning, line);
    }
    if (claimed.refusal) {
        const std::string line = "The folder " + folder + " " + *claimed.refusal +
                                 ": engine runs and records of paused services cannot use it";
        log::error(log_target, line);
        tell_administrator(platform::EventLogKind::Error, line);
    }
}

AdministratorNotice administrator_notice(bool console) {
    // The flag is captured by value, so the callable outlives this call; the service name is
    // looked up at each notice.
    return [console](platform::EventLogKind kind, const std::string& line) {
        platform::report_to_event_log(current_endpoint().service_name, kind, line);
        if (console) {
            std::fputs((line + "\n").c_str(), stderr);
            std::fflush(stderr);
        }
    };
}

}  // namespace vorlent::ipc

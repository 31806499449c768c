#include "standin_service.h"

#include "built_programs.h"
#include "engine/paused_services.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "test_service.h"

#include <algorithm>
#include <stdexcept>

namespace vorlent::testing {

using platform::UniqueServiceHandle;

namespace {

std::filesystem::path built_standin() { return build_tree() / "tests" / "standin" / "vorlent-standin.exe"; }

}  // namespace

StandinService::StandinService(const StandinScript& tools, std::wstring name) : tools_(tools), name_(std::move(name)) {
    // Records of stopped services left by earlier, interrupted runs would have a restore start
    // this service at a moment the test does not expect. They name only the services an engine
    // may pause, and the folder is the prefix's, shared by the suites that run beside this one:
    // only records go, and only for such a service.
    if (std::find(std::begin(engine::pausable_services), std::end(engine::pausable_services), name_) !=
        std::end(engine::pausable_services)) {
        // A folder that is missing or cannot be read sets `listing`, which ends the loop without a
        // throw. A record that cannot be removed is passed over through `ignored`.
        std::error_code listing, ignored;
        for (std::filesystem::directory_iterator it(engine::paused_records_folder(), listing), end;
             !listing && it != end; it.increment(listing))
            if (engine::record_engine_pid(it->path().filename().wstring())) std::filesystem::remove(it->path(), ignored);
    }
    // The file name ties the copy to its records: starts() and stop_received() ask the script for
    // calls under the service's name.
    const std::filesystem::path copy = tools.dir() / (name_ + L".exe");
    if (!CopyFileW(built_standin().c_str(), copy.c_str(), FALSE))
        throw std::runtime_error("cannot copy the stand-in: " + std::to_string(GetLastError()));
    // The quotes keep a path with blanks as one program name when the service is started.
    const std::wstring command = L"\"" + windows_path(copy) + L"\" --standin-service";
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) throw std::runtime_error("cannot open the Service Control Manager");
    UniqueServiceHandle service(OpenServiceW(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
        service.reset(CreateServiceW(manager.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
        if (!service) throw std::runtime_error("CreateServiceW failed: " + std::to_string(GetLastError()));
        // saved_ stays empty on this path, which is how the destructor knows to delete the
        // service.
        return;
    }
    DWORD needed = 0;
    // This first call has no buffer and is expected to fail; it is made for the size it leaves in
    // `needed`. The strings of the configuration lie in the same buffer as the structure, so its
    // size varies with the service.
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !QueryServiceConfigW(service.get(), config, needed, &needed))
        throw std::runtime_error("QueryServiceConfigW failed: " + std::to_string(GetLastError()));
    // The path is copied into a string because config points into `buffer`, which ends with the
    // constructor.
    saved_ = SavedEntry{config->dwServiceType, config->dwStartType, config->lpBinaryPathName ? config->lpBinaryPathName : L""};
    // A new program path takes effect at the next start, so a service left running would go on as
    // the old program.
    if (state() != SERVICE_STOPPED) {
        send_stop();
        wait_for_state(SERVICE_STOPPED);
    }
    // The null arguments and SERVICE_NO_CHANGE leave the rest of the entry as it was, so the three
    // saved values are enough to restore it.
    if (!ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                              command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        throw std::runtime_error("ChangeServiceConfigW failed: " + std::to_string(GetLastError()));
}

StandinService::~StandinService() {
    // State 0 means that the state could not be read, so there is nothing to stop or wait for.
    if (state() != SERVICE_STOPPED && state() != 0) {
        send_stop();
        wait_for_state(SERVICE_STOPPED);
    }
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(OpenServiceW(manager.get(), name_.c_str(), saved_ ? SERVICE_CHANGE_CONFIG : DELETE));
    if (!service) return;
    if (!saved_) {
        // The stop comes before this because the Service Control Manager keeps a deleted service's
        // entry until the service has stopped and its open handles are closed.
        DeleteService(service.get());
        return;
    }
    ChangeServiceConfigW(service.get(), saved_->type, saved_->start_type, SERVICE_NO_CHANGE, saved_->binary_path.c_str(),
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool StandinService::start() const { return start_service_named(name_); }

bool StandinService::send_stop() const { return stop_service_named(name_); }

DWORD StandinService::state() const { return service_state_of(name_); }

bool StandinService::wait_for_state(DWORD wanted) const { return wait_for_service_state(name_, wanted, 600); }

// Records with an "event" key tell of something that happened during a run, so they are left out.
// A start record followed by a "serviceStop" record counts as 1.
std::size_t StandinService::starts() const {
    std::size_t count = 0;
    for (const auto& call : tools_.calls(platform::narrow(name_)))
        if (!call.contains("event")) ++count;
    return count;
}

bool StandinService::stop_received() const {
    for (const auto& call : tools_.calls(platform::narrow(name_)))
        if (call.value("event", "") == "serviceStop") return true;
    return false;
}

}  // namespace vorlent::testing

#pragma once
// Makes a Windows service of the test prefix a stand-in (tests/standin, "service" rule key)
// for as long as the object lives: a copy of the stand-in named after the service goes into
// the script's folder, and the service's entry points at it. The service's own entry (or its
// absence) is put back afterwards. Records of stopped services that earlier runs left go first.
//
//   StandinScript tools;
//   tools.answer("wuauserv", {{"service", {{"stopDelayMs", 3000}}}});
//   StandinService update_service(tools, L"wuauserv");

#include "standin.h"

#include <windows.h>

#include <optional>
#include <string>

namespace vorlent::testing {

class StandinService {
public:
    StandinService(const StandinScript& tools, std::wstring name);
    ~StandinService();
    StandinService(const StandinService&) = delete;
    StandinService& operator=(const StandinService&) = delete;

    bool start() const;
    bool send_stop() const;
    // The Service Control Manager's current state (SERVICE_RUNNING…), 0 when it cannot tell.
    DWORD state() const;
    // Polls until the state is reached or about a minute has passed.
    bool wait_for_state(DWORD state) const;
    // How many times the stand-in was started as the service.
    std::size_t starts() const;
    // Whether a stop control reached it.
    bool stop_received() const;

private:
    struct SavedEntry {
        DWORD type = 0;
        DWORD start_type = 0;
        std::wstring binary_path;
    };
    const StandinScript& tools_;
    std::wstring name_;
    std::optional<SavedEntry> saved_;  // none: the service was made for the test
};

}  // namespace vorlent::testing

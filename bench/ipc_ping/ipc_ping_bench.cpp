// Round trips of `ping` through the real VorlentService.exe running under the Service
// Control Manager: one client after another, then many clients at once. Each request is a
// whole connection (connect, peer checks, one frame each way), as the desktop program
// makes it. bench/ipc_ping/run registers the service copy and runs this program.
//
//   ipc_ping_bench.exe service-name [requests=3000] [clients=16] [requests_per_client=200] [trust]

#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/peer.h"
#include "platform/handles.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using micros = std::chrono::duration<double, std::micro>;

struct Figures {
    double median_us;
    double p99_us;
    double max_us;
};

Figures summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
    return {at(0.5), at(0.99), samples.back()};
}

bool ping_once(std::vector<double>& samples) {
    auto start = clock_type::now();
    auto reply = vorlent::ipc::send_service_request(vorlent::ipc::ops::Ping{}, std::chrono::seconds(5));
    samples.push_back(micros(clock_type::now() - start).count());
    if (!reply.ok()) std::fprintf(stderr, "ping failed: %s\n", reply.error().text().c_str());
    return reply.ok();
}

// Starts the registered service and waits until it runs; false when it does not.
bool start_service(const std::wstring& name) {
    using vorlent::platform::UniqueServiceHandle;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    UniqueServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service || !StartServiceW(service.get(), 0, nullptr)) return false;
    SERVICE_STATUS status{};
    for (int i = 0; i < 100; ++i) {
        if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void stop_service(const std::wstring& name) {
    using vorlent::platform::UniqueServiceHandle;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(manager ? OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP) : nullptr);
    SERVICE_STATUS status{};
    if (service) ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ipc_ping_bench service-name [requests] [clients] [requests_per_client] [trust]\n");
        return 2;
    }
    const std::string service_name = argv[1];
    const int requests = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 16;
    const int per_client = argc > 4 ? std::atoi(argv[4]) : 200;

    vorlent::ipc::ServiceEndpoint endpoint;
    endpoint.service_name = std::wstring(service_name.begin(), service_name.end());
    vorlent::ipc::EndpointOverride use_copy(endpoint);
    if (!start_service(endpoint.service_name)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    // With "trust" the client skips asking the SCM for the service's process id (to show
    // what that check costs under Wine).
    std::unique_ptr<vorlent::ipc::EndpointOverride> trusted;
    if (argc > 5 && std::string(argv[5]) == "trust") {
        auto trusting = endpoint;
        trusting.trusted_server_pid = vorlent::ipc::running_service_pid(endpoint.service_name);
        trusted = std::make_unique<vorlent::ipc::EndpointOverride>(trusting);
    }
    std::vector<double> warmup;
    for (int i = 0; i < 50; ++i) ping_once(warmup);

    std::vector<double> serial;
    serial.reserve(requests);
    int failures = 0;
    auto serial_start = clock_type::now();
    for (int i = 0; i < requests; ++i) failures += !ping_once(serial);
    double serial_seconds = std::chrono::duration<double>(clock_type::now() - serial_start).count();
    Figures one = summarize(serial);
    std::printf("one client:  %d pings, median %.0f us, p99 %.0f us, max %.0f us, %.0f pings/s, %d failed\n", requests,
                one.median_us, one.p99_us, one.max_us, requests / serial_seconds, failures);

    std::vector<double> all;
    std::mutex all_lock;
    int concurrent_failures = 0;
    auto concurrent_start = clock_type::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            int failed = 0;
            for (int i = 0; i < per_client; ++i) failed += !ping_once(mine);
            std::lock_guard lock(all_lock);
            all.insert(all.end(), mine.begin(), mine.end());
            concurrent_failures += failed;
        });
    }
    for (auto& t : threads) t.join();
    double concurrent_seconds = std::chrono::duration<double>(clock_type::now() - concurrent_start).count();
    Figures many = summarize(all);
    std::printf("%d clients: %zu pings, median %.0f us, p99 %.0f us, max %.0f us, %.0f pings/s, %d failed\n", clients,
                all.size(), many.median_us, many.p99_us, many.max_us, all.size() / concurrent_seconds,
                concurrent_failures);
    trusted.reset();
    stop_service(endpoint.service_name);
    return failures + concurrent_failures == 0 ? 0 : 1;
}

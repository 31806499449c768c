// Round trips of `ping` through the real VorlentService.exe running under the Service
// Control Manager: one client after another, then many clients at once. Each request is a
// whole connection (connect, peer checks, one frame each way), as the desktop program
// makes it.
//
//   ipc_ping_bench.exe [requests=3000] [clients=16] [requests_per_client=200] [trust]

#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/peer.h"
#include "test_service.h"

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

// The vector comes in by value, so sorting leaves the caller's samples in the order they were
// taken. A quantile is the sorted sample at index q times the size, cut to a whole number and
// capped at the last one: with 3000 samples the median is index 1500 and p99 index 2970. At least
// one sample is needed.
Figures summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
    return {at(0.5), at(0.99), samples.back()};
}

// A failed ping leaves its time in the samples too, so a request that runs into the five-second
// limit shows up in the maximum. The clock is read before the error is printed, which keeps
// console output out of the sample.
bool ping_once(std::vector<double>& samples) {
    auto start = clock_type::now();
    auto reply = vorlent::ipc::send_service_request(vorlent::ipc::ops::Ping{}, std::chrono::seconds(5));
    samples.push_back(micros(clock_type::now() - start).count());
    if (!reply.ok()) std::fprintf(stderr, "ping failed: %s\n", reply.error().text().c_str());
    return reply.ok();
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
    const int per_client = argc > 3 ? std::atoi(argv[3]) : 200;

    vorlent::testing::TestService service(VORLENT_SERVICE_EXE);
    if (!service.start() || !service.wait_for_state(SERVICE_RUNNING)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    // With "trust" the client skips asking the SCM for the service's process id (to show
    // what that check costs under Wine).
    std::unique_ptr<vorlent::ipc::EndpointOverride> trusted;
    // The word counts only as the fourth argument, after the three numbers. The process id is
    // asked for here, once the service is running, and the override is held by a pointer outside
    // this block so that it lasts through both runs.
    if (argc > 4 && std::string(argv[4]) == "trust") {
        auto endpoint = vorlent::ipc::current_endpoint();
        endpoint.trusted_server_pid = vorlent::ipc::running_service_pid(endpoint.service_name);
        trusted = std::make_unique<vorlent::ipc::EndpointOverride>(endpoint);
    }
    // These fifty samples and their failures are dropped, so the costs of the first connections
    // stay out of the figures.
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
        // Each thread gathers its own samples and takes the lock once, after its last ping, so
        // waiting for the lock is in no sample. The captured references hold because main joins
        // the threads before those variables go.
        threads.emplace_back([&] {
            std::vector<double> mine;
            int failed = 0;
            for (int i = 0; i < per_client; ++i) failed += !ping_once(mine);
            std::lock_guard lock(all_lock);
            all.insert(all.end(), mine.begin(), mine.end());
            concurrent_failures += failed;
        });
    }
    // After the joins no thread writes any more, so the totals are read without the lock.
    for (auto& t : threads) t.join();
    double concurrent_seconds = std::chrono::duration<double>(clock_type::now() - concurrent_start).count();
    Figures many = summarize(all);
    std::printf("%d clients: %zu pings, median %.0f us, p99 %.0f us, max %.0f us, %.0f pings/s, %d failed\n", clients,
                all.size(), many.median_us, many.p99_us, many.max_us, all.size() / concurrent_seconds,
                concurrent_failures);
    return failures + concurrent_failures == 0 ? 0 : 1;
}

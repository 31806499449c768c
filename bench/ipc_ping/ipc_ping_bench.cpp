// Round trips of `ping` through the real VorlentService.exe under the Service Control
// Manager, next to the floor: the least a plain Win32 program does for the same exchange (a
// pipe server with 8 listening instances, one thread each, the same 4-byte-length framing,
// no checks; a client that connects, waits on the pipe when busy, writes and reads one
// frame). Each ping is a whole connection, as the desktop program makes it. Both are run in
// this one process run and printed side by side with the ratios.
//
//   ipc_ping_bench.exe service-name [requests=2000] [clients=64] [pings_per_client=5]
//   ipc_ping_bench.exe --floor-server pipe-name        (the floor's server; started by the above)

#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "platform/handles.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using micros = std::chrono::duration<double, std::micro>;
using vorlent::platform::UniqueHandle;

// The number of server threads, each with one pipe instance, and so the number of clients the
// floor can serve at a time.
constexpr int floor_instances = 8;
const std::string ping_request = R"({"op":"ping"})";
// floor_ping compares replies with this text byte for byte, also when it talks to the real
// service. If the service's reply changes, in its protocol version or just in the order of its
// keys, this has to change with it, or those pings count as failures.
const std::string pong_reply = R"({"status":"ok","data":{"pong":true,"protocolVersion":6}})";

// A byte pipe may deliver less than was asked for, so it reads on until the buffer is full. An
// error or a read of zero bytes means that the other side is gone; a size of 0 succeeds without
// reading.
bool read_exact(HANDLE pipe, char* buffer, DWORD size) {
    DWORD filled = 0;
    while (filled < size) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer + filled, size - filled, &got, nullptr) || got == 0) return false;
        filled += got;
    }
    return true;
}

// Puts length and body into one buffer, so a frame costs a single write. The length goes lowest
// byte first: the 13 bytes of the ping request give the prefix 0D 00 00 00.
bool write_frame(HANDLE pipe, const std::string& body) {
    std::string frame(4, '\0');
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[i] = char((n >> (8 * i)) & 0xFF);
    frame += body;
    DWORD written = 0;
    return WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) && written == frame.size();
}

bool read_frame(HANDLE pipe, std::string& body) {
    unsigned char prefix[4];
    if (!read_exact(pipe, reinterpret_cast<char*>(prefix), 4)) return false;
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 would not fit a signed int.
    const std::uint32_t n = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (std::uint32_t(prefix[3]) << 24);
    // Checked before the resize, so a bad prefix cannot ask for gigabytes; exactly 16 MiB still
    // passes.
    if (n > 16u * 1024 * 1024) return false;
    body.resize(n);
    return read_exact(pipe, body.data(), n);
}

// The floor's server: each of its threads owns one instance and serves one client after another.
int serve_floor(const std::wstring& pipe_name) {
    std::vector<std::thread> threads;
    for (int i = 0; i < floor_instances; ++i) {
        // The name is captured by reference, which holds because serve_floor stays in its joins
        // for as long as the threads run.
        threads.emplace_back([&pipe_name] {
            HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) return;
            std::string body;
            for (;;) {
                // A client may connect between the creation of the instance, or the last
                // disconnect, and this call. ConnectNamedPipe then fails with
                // ERROR_PIPE_CONNECTED, although the connection stands and can be served.
                if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) continue;
                // The flush waits until the client has read the reply; disconnecting discards
                // whatever is still unread in the pipe. The same instance then takes the next
                // client.
                if (read_frame(pipe, body) && write_frame(pipe, pong_reply)) FlushFileBuffers(pipe);
                DisconnectNamedPipe(pipe);
            }
        });
    }
    // The serving loops have no end of their own, so the process stays here until the bench
    // terminates it.
    for (auto& t : threads) t.join();
    return 0;
}

// The floor's client: one connection, one frame each way.
bool floor_ping(const std::wstring& pipe_name) {
    // Bounds the attempts to connect, whether the pipe is busy or not there yet.
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    for (;;) {
        UniqueHandle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe) {
            std::string reply;
            return write_frame(pipe.get(), ping_request) && read_frame(pipe.get(), reply) && reply == pong_reply;
        }
        if (clock_type::now() >= deadline) return false;
        // When all instances are busy this waits for a free one, but another client may take it
        // first, hence the loop. If the pipe does not exist yet, the wait fails at once, and the
        // short sleep keeps the loop from spinning.
        if (!WaitNamedPipeW(pipe_name.c_str(), 5000) && GetLastError() == ERROR_FILE_NOT_FOUND) Sleep(1);
    }
}

// Keeps a plain client within one process's share of the service's pipe, as Vorlent's own
// client does (the service hangs up at once on a user's connections beyond its share).
class ShareGate {
public:
    // A counting gate: each take() needs one give_back() after the connection is closed, or the
    // count shrinks for good and later callers block.
    explicit ShareGate(int shares) : free_(shares) {}
    void take() {
        std::unique_lock hold(lock_);
        // Waits again if another thread took the freed share first, so free_ never falls below
        // zero.
        freed_.wait(hold, [&] { return free_ > 0; });
        --free_;
    }
    void give_back() {
        {
            std::lock_guard hold(lock_);
            ++free_;
        }
        // One share came free, so one waiter is enough. The lock is already released, so the woken
        // thread does not run straight into it.
        freed_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    int free_;
};

// One ping through the program's own client, which goes to the endpoint that main has put in
// place. A failure is printed here and counted by measure().
bool vorlent_ping() {
    auto reply = vorlent::ipc::send_service_request(vorlent::ipc::ops::Ping{}, std::chrono::seconds(5));
    if (!reply.ok()) std::fprintf(stderr, "ping failed: %s\n", reply.error().text().c_str());
    return reply.ok();
}

// Sorts a copy and picks one sample without interpolating: with 2000 samples, q = 0.5 takes index
// 1000. The min keeps a q of 1 inside the list, and no samples give 0.
double percentile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))];
}

struct Figures {
    double serial_p50_us = 0, serial_p99_us = 0;
    double crowd_pings_per_s = 0, crowd_p99_us = 0;
    int failures = 0;
};

// Measures a ping in two phases: one caller making requests back to back, then many threads at
// once. Both use the same `ping`, which therefore has to bear calls from several threads.
Figures measure(const std::function<bool()>& ping, int requests, int clients, int per_client) {
    // Results of the warm-up are thrown away, so a failure here is not counted.
    for (int i = 0; i < 50; ++i) ping();  // warm-up
    Figures f;
    std::vector<double> serial;
    for (int i = 0; i < requests; ++i) {
        const auto start = clock_type::now();
        // Adds 1 for a failed ping. Its time is still recorded, so timeouts show up in the
        // percentiles.
        f.failures += !ping();
        serial.push_back(micros(clock_type::now() - start).count());
    }
    f.serial_p50_us = percentile(serial, 0.5);
    f.serial_p99_us = percentile(serial, 0.99);

    std::vector<double> all;
    std::mutex lock;
    std::vector<std::thread> threads;
    // Taken before the threads exist, so starting them is part of the throughput figure.
    const auto start = clock_type::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            // Each thread collects its own samples and takes the lock once at the end, so the
            // bookkeeping does not slow the timed pings.
            std::vector<double> mine;
            int failed = 0;
            for (int i = 0; i < per_client; ++i) {
                const auto t0 = clock_type::now();
                failed += !ping();
                mine.push_back(micros(clock_type::now() - t0).count());
            }
            std::lock_guard hold(lock);
            all.insert(all.end(), mine.begin(), mine.end());
            f.failures += failed;
        });
    for (auto& t : threads) t.join();
    // After the joins `all` can be read without the lock. 64 clients with 5 pings each make 320
    // samples; done in 0.1 s, that is 3200 pings per second.
    f.crowd_pings_per_s = double(all.size()) / std::chrono::duration<double>(clock_type::now() - start).count();
    f.crowd_p99_us = percentile(all, 0.99);
    return f;
}

void print(const char* who, const Figures& f, int clients, int per_client) {
    std::printf("%-8s one client: p50 %7.0f us  p99 %7.0f us | %d clients x %d: %6.0f pings/s  p99 %8.0f us | %d failed\n",
                who, f.serial_p50_us, f.serial_p99_us, clients, per_client, f.crowd_pings_per_s, f.crowd_p99_us, f.failures);
}

// Expects a stopped service: StartServiceW fails on one that is already running, and this then
// returns false.
bool start_service(const std::wstring& name) {
    using vorlent::platform::UniqueServiceHandle;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    UniqueServiceHandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service || !StartServiceW(service.get(), 0, nullptr)) return false;
    SERVICE_STATUS status{};
    // Polls up to 100 times at 100 ms, about 10 s in all, because StartServiceW returns before the
    // service is running.
    for (int i = 0; i < 100; ++i) {
        if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Only asks for the stop and does not wait for it. Without a manager or service handle it does
// nothing.
void stop_service(const std::wstring& name) {
    using vorlent::platform::UniqueServiceHandle;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(manager ? OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP) : nullptr);
    SERVICE_STATUS status{};
    if (service) ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
}

// Widens character by character, which is right for ASCII only; the service and pipe names have to
// keep to that.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--floor-server") return serve_floor(widen(argv[2]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: ipc_ping_bench service-name [requests] [clients] [pings_per_client]\n");
        return 2;
    }
    const std::wstring service_name = widen(argv[1]);
    const int requests = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 64;
    const int per_client = argc > 4 ? std::atoi(argv[4]) : 5;

    // The floor's server runs as a process of its own, as the service does.
    const std::wstring floor_pipe = L"\\\\.\\pipe\\VorlentBenchFloor" + std::to_wstring(GetCurrentProcessId());
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    // The pipe name carries this process's id, so two benches running at once do not meet on one
    // pipe.
    std::wstring command = L"\"" + std::wstring(own) + L"\" --floor-server " + floor_pipe;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION floor_process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &floor_process)) {
        std::fprintf(stderr, "the floor server did not start\n");
        return 1;
    }
    UniqueHandle floor_handle(floor_process.hProcess), floor_thread(floor_process.hThread);
    // Nothing waits for the server to come up: floor_ping retries until the pipe exists, and the
    // untimed warm-up absorbs that delay.
    const Figures floor = measure([&] { return floor_ping(floor_pipe); }, requests, clients, per_client);
    // The server does not end by itself. It is gone before the service is measured, so the two do
    // not compete for the processor.
    TerminateProcess(floor_handle.get(), 0);
    WaitForSingleObject(floor_handle.get(), 5000);

    vorlent::ipc::ServiceEndpoint endpoint;
    endpoint.service_name = service_name;
    // Has to stay in scope for the rest of main: vorlent_ping and the current_endpoint() call
    // below both rely on the endpoint set here.
    vorlent::ipc::EndpointOverride use_copy(endpoint);
    if (!start_service(service_name)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const Figures ours = measure(vorlent_ping, requests, clients, per_client);
    // The floor's client against the service: what the service's side costs on its own.
    const std::wstring service_pipe = vorlent::ipc::current_endpoint().pipe_name();
    ShareGate share(vorlent::ipc::connections_per_process);
    const Figures service_side = measure(
        [&] {
            // Waiting for a share happens inside the timed ping, so with more clients than shares
            // the crowd's p99 includes the queue at this gate.
            share.take();
            // The connection is closed when floor_ping returns, so the share goes back only after
            // the client's end of the pipe is closed.
            const bool ok = floor_ping(service_pipe);
            share.give_back();
            return ok;
        },
        requests, clients, per_client);
    stop_service(service_name);

    std::printf("cores seen by Windows programs: %u\n", std::thread::hardware_concurrency());
    print("floor", floor, clients, per_client);
    print("Vorlent", ours, clients, per_client);
    print("service", service_side, clients, per_client);
    std::printf("(service: the floor's client against VorlentService, within one process's share of the pipe; the rest "
                "of Vorlent's time is its client's)\n");
    // For the times a smaller ratio is better, for throughput a larger one: a p50 of 140 us
    // against a floor of 100 us prints 1.40x and meets its goal.
    std::printf("ratio Vorlent/floor: one client p50 %.2fx, p99 %.2fx | %d clients throughput %.2fx (goal: p50 <= 1.5x, "
                "p99 <= 2x, throughput >= 0.8x, no failures)\n",
                ours.serial_p50_us / floor.serial_p50_us, ours.serial_p99_us / floor.serial_p99_us, clients,
                ours.crowd_pings_per_s / floor.crowd_pings_per_s);
    // Failed pings of the floor and of Vorlent's client decide the exit code; missed goals and the
    // service-side run do not change it.
    return floor.failures + ours.failures == 0 ? 0 : 1;
}

#include "disk/work_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorlent::disk {

namespace {

// Threads made once for the whole process: starting a thread costs a millisecond or more
// under Wine, far too much for a loop over 4 MiB chunks. They report to nothing but the loops
// that wait for them, and are kept here (never detached) until the process ends.
class HelperThreads {
public:
    explicit HelperThreads(std::size_t count) {
        threads_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers: each loop's caller works through its items as well
            }
        }
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;  // never joined: the object is never destroyed
};

HelperThreads& helpers() {
    // Never destroyed: its threads live as long as the process (a static's destructor at
    // the process's end would meet them running).
    static HelperThreads* threads = new HelperThreads(machine_parallelism() - 1);
    return *threads;
}

// One loop: items are claimed by index by whoever runs; only claimed items are waited for,
// so a loop never waits on a helper that has not started (nested loops cannot lock up).
struct Loop {
    Loop(std::size_t count, const std::function<void(std::size_t)>& item) : count(count), item(item) {}

    std::size_t count;
    const std::function<void(std::size_t)>& item;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr failure;

    void work() {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            std::exception_ptr thrown;
            try {
                item(i);
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (thrown && !failure) failure = thrown;
            if (++done == count) finished.notify_all();
        }
    }
};

}  // namespace

std::size_t machine_parallelism() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : n;
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t threads) {
    if (count == 0) return;
    auto loop = std::make_shared<Loop>(count, item);
    const std::size_t most = threads == 0 ? machine_parallelism() : std::min(threads, machine_parallelism());
    const std::size_t helpers_wanted = std::min(count, most) - 1;
    for (std::size_t h = 0; h < helpers_wanted; ++h) helpers().post([loop] { loop->work(); });
    loop->work();
    std::unique_lock lock(loop->mutex);
    loop->finished.wait(lock, [&] { return loop->done == loop->count; });
    if (loop->failure) std::rethrow_exception(loop->failure);
}

}  // namespace vorlent::disk

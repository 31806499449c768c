#include "platform/background_thread.h"

#include <mutex>
#include <vector>

namespace vorlent::platform {

namespace {

struct Kept {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

struct KeptThreads {
    std::mutex mutex;
    std::vector<Kept> threads;
};

KeptThreads& kept_threads() {
    // Never destroyed: a static's destructor at the process's end would meet threads that
    // still run (std::thread's destructor ends the process on one that was not joined).
    static KeptThreads* kept = new KeptThreads;
    return *kept;
}

}  // namespace

namespace background_detail {

void keep(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
    KeptThreads& kept = kept_threads();
    std::vector<Kept> finished;
    {
        std::lock_guard lock(kept.mutex);
        std::vector<Kept> running;
        running.reserve(kept.threads.size() + 1);
        for (auto& entry : kept.threads)
            (entry.ended->load() ? finished : running).push_back(std::move(entry));
        running.push_back({std::move(thread), std::move(ended)});
        kept.threads.swap(running);
    }
    // Outside the lock: an ended thread may still be on its way out of the runtime.
    for (auto& entry : finished) entry.thread.join();
}

}  // namespace background_detail

std::size_t background_threads_kept() {
    KeptThreads& kept = kept_threads();
    std::lock_guard lock(kept.mutex);
    return kept.threads.size();
}

}  // namespace vorlent::platform

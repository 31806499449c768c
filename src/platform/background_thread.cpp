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

// Takes the ended threads out of the list (under its lock).
std::vector<Kept> take_ended(KeptThreads& kept) {
    std::vector<Kept> ended;
    std::vector<Kept> running;
    running.reserve(kept.threads.size() + 1);
    for (auto& entry : kept.threads) (entry.ended->load() ? ended : running).push_back(std::move(entry));
    kept.threads.swap(running);
    return ended;
}

// Outside the lock: an ended thread may still be on its way out of the runtime.
void join_all(std::vector<Kept>& ended) {
    for (auto& entry : ended) entry.thread.join();
}

}  // namespace

namespace background_detail {

void keep(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
    KeptThreads& kept = kept_threads();
    std::vector<Kept> finished;
    {
        std::lock_guard lock(kept.mutex);
        finished = take_ended(kept);
        kept.threads.push_back({std::move(thread), std::move(ended)});
    }
    join_all(finished);
}

}  // namespace background_detail

std::size_t join_ended_background_threads() {
    KeptThreads& kept = kept_threads();
    std::vector<Kept> finished;
    std::size_t left = 0;
    {
        std::lock_guard lock(kept.mutex);
        finished = take_ended(kept);
        left = kept.threads.size();
    }
    join_all(finished);
    return left;
}

}  // namespace vorlent::platform

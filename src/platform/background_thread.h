#pragma once
// Threads that nobody waits for, which are still never detached. Under Wine, detached threads
// of this runtime started while others end have been seen to lose the work they were handed
// (or run another's) and to crash the process; threads that are joined have not. So every such
// thread is kept in one process-wide list, and the next start joins those that have ended.
// The list is never destroyed: the process's end does not join it, nor wait for a thread
// still running; its end stops them as it stopped detached ones.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>

namespace vorlent::platform {

namespace background_detail {
// Joins the kept threads that have ended, then keeps `thread` (which raises `ended` last).
void keep(std::thread thread, std::shared_ptr<std::atomic<bool>> ended);
}  // namespace background_detail

// Runs `work` (any callable, also one that can only be moved) on a thread of its own and
// returns at once. Throws std::system_error when no thread can be had; `work` then never runs.
// An exception that leaves `work` ends the process, as it would on any thread.
template <typename Work>
void start_background_thread(Work&& work) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([ended, work = std::forward<Work>(work)]() mutable {
        struct RaiseAtEnd {
            std::atomic<bool>& ended;
            ~RaiseAtEnd() { ended.store(true); }
        } at_end{*ended};
        work();
    });
    background_detail::keep(std::move(thread), std::move(ended));
}

// Joins the kept threads that have ended; answers how many are kept still (running).
std::size_t join_ended_background_threads();

}  // namespace vorlent::platform

#include "app/task_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlent::app {

namespace {

// A pool of threads fed from one queue. Threads are started on demand up to `limit`, so an
// idle program keeps few of them. On shutdown the queue is drained before the threads end.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool() { stop(); }

    void submit(std::function<void()> job) {
        {
            std::unique_lock lock(mutex_);
            if (!stopping_) {
                queue_.push_back(std::move(job));
                if (queue_.size() > idle_ && threads_.size() < limit_) {
                    try {
                        threads_.emplace_back([this] { run(); });
                    } catch (...) {
                        // No thread to be had: the running ones take the job later; with
                        // none at all, the caller learns that it will never run.
                        if (threads_.empty()) {
                            queue_.pop_back();
                            throw;
                        }
                    }
                }
                wake_.notify_one();
                return;
            }
        }
        // After shutdown there is nobody left to take the job: run it here so that the call
        // it belongs to is still answered.
        job();
    }

    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& thread : threads)
            if (thread.joinable()) thread.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping and nothing left
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job reports its own failures; one that escapes must not end the process.
            }
            lock.lock();
        }
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

struct TaskRuntime::Pools {
    Pools(std::size_t workers, std::size_t blocking_threads) : workers(workers), blocking(blocking_threads) {}
    ThreadPool workers;
    ThreadPool blocking;
};

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(workers, blocking_threads)) {}

TaskRuntime::~TaskRuntime() {
    // Tasks hand work to the blocking pool, so the workers go first.
    pools_->workers.stop();
    pools_->blocking.stop();
}

void TaskRuntime::spawn(std::function<void()> task) { pools_->workers.submit(std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> job) { pools_->blocking.submit(std::move(job)); }

}  // namespace vorlent::app

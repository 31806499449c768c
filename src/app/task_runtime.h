#pragma once
// The shared asynchronous runtime: a few worker threads for command tasks and a separate,
// larger pool for their blocking work, so that blocking never starves the workers.

#include <cstddef>
#include <functional>
#include <memory>

namespace vorlent::app {

class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t workers = 4, std::size_t blocking_threads = 32);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts a detached task on a worker thread.
    void spawn(std::function<void()> task);
    // Runs one job on the blocking pool.
    void spawn_blocking(std::function<void()> job);

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

}  // namespace vorlent::app

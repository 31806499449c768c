#pragma once
// A thread that moves a progress event on a fixed timer while a silent tool runs. It ticks
// after each full interval until stopped; stop() (or the destructor) wakes it and joins it, so
// no tick can follow the caller's next event.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vorlent::drivers {

class ProgressTicker {
public:
    ProgressTicker(std::chrono::milliseconds interval, std::function<void(unsigned tick)> on_tick)
        : interval_(interval), on_tick_(std::move(on_tick)), thread_([this] { run(); }) {}
    ~ProgressTicker() { stop(); }
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        unsigned tick = 0;
        std::unique_lock lock(mutex_);
        while (!stopped_) {
            if (wake_.wait_for(lock, interval_, [this] { return stopped_; })) return;
            lock.unlock();
            on_tick_(tick++);
            lock.lock();
        }
    }

    std::chrono::milliseconds interval_;
    std::function<void(unsigned)> on_tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace vorlent::drivers

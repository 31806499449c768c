#pragma once
// An application handle that records every event, so that tests can follow a job's stages.

#include "app/app_handle.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorlent::disk::testing {

class RecordingApp : public app::AppHandle {
public:
    // A job's worker may run on past the test: from here its reports are dropped.
    ~RecordingApp() override { app::stop_worker_reports(*this); }

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
        changed_.notify_all();
    }

    std::vector<nlohmann::ordered_json> payloads(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::ordered_json> found;
        for (const auto& [name, payload] : events_)
            if (name == event) found.push_back(payload);
        return found;
    }

    // Waits until an event satisfies `done`; the bound only keeps a hung job from hanging
    // the suite, it is not a timing assertion.
    bool wait_for(const std::function<bool(const nlohmann::ordered_json&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& event : events_)
                if (done(event.second)) return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace vorlent::disk::testing

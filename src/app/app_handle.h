#pragma once
// What a command body can reach of the running application: events to the window `main`
// and the registry of shared states. The desktop host implements it; tests use a fake.
// A worker thread that may outlive the call reports through a Reporter (app/reporter.h).

#include "app/reporter.h"

#include <nlohmann/json.hpp>

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace vorlent::app {

// One value per type, registered once at set-up and looked up by type afterwards.
class StateRegistry {
public:
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }

    template <typename T>
    T* find() const {
        return find_shared<T>().get();  // the registry keeps it alive
    }

    // For a worker thread that may outlive the handle: the state shared with it.
    template <typename T>
    std::shared_ptr<T> find_shared() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<const std::shared_ptr<T>&>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

class AppHandle {
public:
    AppHandle() : report_line_(report_detail::open_line(*this)) {}
    // A class that implements emit cuts its workers off in its own destructor (before its
    // parts go); this is the last moment.
    virtual ~AppHandle() { stop_worker_reports(*this); }
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    // Sends {event, payload} to the page of the window `main`; dropped when no page listens.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // Window and tray operations of the host. They report nothing back; failures are ignored.
    virtual void show_main_window() {}
    virtual void hide_main_window() {}
    virtual void refresh_tray_menu() {}
    // Starts the orderly exit (exit event, then the process ends with `code`).
    virtual void exit_app(int code) { (void)code; }
    // Runs `work` on the event-loop (main) thread; without a loop, runs it at once.
    virtual void run_on_main_thread(std::function<void()> work) { work(); }

    StateRegistry& states() { return states_; }
    // The line that this handle's Reporters share.
    const std::shared_ptr<report_detail::Line>& report_line() const { return report_line_; }

private:
    StateRegistry states_;
    const std::shared_ptr<report_detail::Line> report_line_;
};

}  // namespace vorlent::app

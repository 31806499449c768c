#pragma once
// What a command body can reach of the running application: events to the window `main`
// and the registry of shared states. The desktop host implements it; tests use a fake.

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
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<const std::shared_ptr<T>&>(it->second).get();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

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

private:
    StateRegistry states_;
};

}  // namespace vorlent::app

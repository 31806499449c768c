#pragma once
// A stand-in for the desktop host: records events and host operations, and collects the
// answers of calls so that tests can wait for asynchronous ones.

#include "app/app_handle.h"
#include "app/dialogs.h"
#include "app/dispatcher.h"
#include "app/settings_commands.h"
#include "app/utility_commands.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorlent::testing {

// The rows of the application shell itself: settings, utility and dialog commands.
inline app::CommandTable shell_command_table() {
    app::CommandTable table;
    app::register_settings_commands(table);
    app::register_utility_commands(table);
    app::register_dialog_commands(table);
    return table;
}

// One row of `table` run as the dispatcher runs it for the page's invoke, on this thread.
inline nlohmann::ordered_json call_row(const app::CommandTable& table, app::AppHandle& app, const std::string& name,
                               const nlohmann::ordered_json& payload = nlohmann::ordered_json::object()) {
    const app::CommandRow* row = table.find(name);
    if (!row) throw std::runtime_error("no row " + name);
    app::CommandArgs args(name, payload);
    app::CommandContext context(app, name);
    return row->body(args, context);
}

class FakeApp : public app::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events.emplace_back(std::string(event), payload);
    }
    void refresh_tray_menu() override {
        std::lock_guard lock(mutex_);
        ++tray_refreshes;
    }

    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    int tray_refreshes = 0;

private:
    std::mutex mutex_;
};

struct Answer {
    bool ok = false;
    nlohmann::ordered_json value;
};

// Collects every answer given to the calls it made responders for.
class Answers {
public:
    std::function<void(bool, nlohmann::ordered_json)> responder(std::size_t slot) {
        return [this, slot](bool ok, nlohmann::ordered_json value) {
            std::lock_guard lock(mutex_);
            if (answers_.size() <= slot) answers_.resize(slot + 1);
            answers_[slot].push_back({ok, std::move(value)});
            changed_.notify_all();
        };
    }

    // Waits until `count` answers have arrived in total (a generous bound keeps a hung
    // dispatcher from hanging the suite; it is not a timing assertion).
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return total() >= count; });
    }

    std::vector<Answer> of(std::size_t slot) const {
        std::lock_guard lock(mutex_);
        return slot < answers_.size() ? answers_[slot] : std::vector<Answer>{};
    }

private:
    std::size_t total() const {  // under mutex_
        std::size_t n = 0;
        for (const auto& a : answers_) n += a.size();
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<Answer>> answers_;
};

// Sends calls through a dispatcher as the page does, each waiting for its answer.
class PageCaller {
public:
    explicit PageCaller(app::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

    // The call's answer; an unknown command, or a call never answered, gives ok=false with a
    // note saying so.
    Answer call(const std::string& command, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
        const std::size_t slot = next_slot_++;
        if (!dispatcher_.invoke_handler({command, std::move(args), answers_.responder(slot)}))
            return {false, "unknown command " + command};
        const auto got = answers_.wait_for(slot + 1) ? answers_.of(slot) : std::vector<Answer>{};
        return got.empty() ? Answer{false, "no answer to " + command} : got.front();
    }

private:
    app::Dispatcher& dispatcher_;
    Answers answers_;
    std::size_t next_slot_ = 0;
};

}  // namespace vorlent::testing

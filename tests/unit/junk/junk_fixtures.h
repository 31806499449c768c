/*
 * Lets the cleaning code run against answers prepared by the test. Texts built by scan_text and
 * clean_text are queued in ScriptedRoutes, and the callbacks from its routes() log each engine or
 * service call before taking the next answer. Those callbacks point back at the ScriptedRoutes
 * object, so it must outlive the routes it hands out. Events the code emits collect in
 * RecordingApp under a lock, so one thread can watch while another works.
 */
#pragma once
// Shared helpers of the junk-cleaning tests: an application handle that records events, the
// per-user folders redirected into a temporary folder, and engine routes whose service side
// is scripted by the test.

#include "cleaning/engine_routes.h"
#include "platform/known_folders.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorlent::cleaning::junk_testing {

class RecordingApp : public app::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
    }
    // Returns copies made under the lock, so the caller can go through them while more events
    // arrive.
    std::vector<nlohmann::ordered_json> payloads(std::string_view event) {
        std::lock_guard lock(mutex);
        std::vector<nlohmann::ordered_json> out;
        for (const auto& [name, payload] : events)
            if (name == event) out.push_back(payload);
        return out;
    }
    std::mutex mutex;
    // Guarded by the mutex; read it directly only when no other thread can emit.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// The program's own data folder (history, preferences) inside a temporary folder.
struct RedirectedAppData {
    // Must stay above roaming, which takes its path when constructed. Destruction runs the other
    // way, so the override ends before the folder object does.
    testing::TempDir dir;
    testing::KnownFolderOverride roaming{platform::KnownFolder::RoamingAppData, dir.path()};
};

// Routes that answer from scripts: each call takes the next scripted answer of its kind
// (a text, or a failure when it starts with "!") and records its arguments.
struct ScriptedRoutes {
    std::deque<std::string> local_answers;
    std::deque<std::string> service_answers;
    std::vector<std::vector<std::string>> local_calls;
    std::vector<std::vector<std::string>> service_calls;
    std::vector<std::string> calls_in_order;  // "local", "service", "restore point", "status"
    bool service_ready = true;
    // A text here is what the space check reports as its refusal; nullopt lets the scan go on.
    std::optional<std::string> space = std::nullopt;
    std::optional<std::string> restore_point_failure;

    // A failure uses up its place in the queue like any other answer: "!Scan was cancelled" is
    // removed and thrown as "Scan was cancelled". An exhausted queue throws too, so an unexpected
    // extra call shows up as a failure.
    static std::string next(std::deque<std::string>& answers) {
        if (answers.empty()) throw EngineRunError("no scripted answer left");
        std::string answer = answers.front();
        answers.pop_front();
        if (answer.starts_with("!")) throw EngineRunError(answer.substr(1));
        return answer;
    }

    // Each set of routes shares the same queues and logs, and fields changed later still take
    // effect. Calls are logged before next() can throw, so failed ones are counted as well.
    EngineRoutes routes() {
        EngineRoutes r;
        r.local_stream = [this](const std::vector<std::string>& args, app::AppHandle&, std::string_view, SidecarState&) {
            calls_in_order.push_back("local");
            local_calls.push_back(args);
            return next(local_answers);
        };
        // Shares the queue and the "local" label with local_stream, so the log does not tell the
        // two apart.
        r.local_to_completion = [this](const std::vector<std::string>& args) {
            calls_in_order.push_back("local");
            local_calls.push_back(args);
            return next(local_answers);
        };
        // Leaves no entry in calls_in_order.
        r.space_check = [this] { return space; };
        r.service.service_ready = [this] {
            calls_in_order.push_back("status");
            return service_ready;
        };
        r.service.stream = [this](const std::vector<std::string>& args, app::AppHandle&, std::string_view) {
            calls_in_order.push_back("service");
            service_calls.push_back(args);
            return next(service_answers);
        };
        r.service.create_restore_point = [this](const std::string&) {
            calls_in_order.push_back("restore point");
            return restore_point_failure;
        };
        return r;
    }
};

// total_bytes stays 0 whatever the items hold, so a right total in a summary must come from adding
// up the items. The id doubles as option_name, which gives names such as "Cleaner - a.x".
inline std::string scan_text(const std::vector<std::pair<std::string, long long>>& items, bool ok = true,
                             const std::string& error = "") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, size] : items)
        list.push_back({{"id", id}, {"cleaner", "c"}, {"cleaner_name", "Cleaner"}, {"option", "o"}, {"option_name", id},
                        {"size_bytes", size}, {"description", ""}});
    return nlohmann::ordered_json{{"ok", ok}, {"error", error}, {"total_bytes", 0}, {"items", list}}.dump();
}

// Matches the engine's clean reply; with the defaults it is a success without errors.
inline std::string clean_text(unsigned long long bytes, const std::vector<std::string>& errors = {}, bool ok = true,
                              const std::string& error = "") {
    return nlohmann::ordered_json{{"ok", ok}, {"error", error}, {"bytes_cleaned", bytes}, {"errors", errors}}.dump();
}

}  // namespace vorlent::cleaning::junk_testing

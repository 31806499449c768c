#pragma once
// Key order of the records that replies, events and files carry: the page and the files' readers
// see an object's keys in the order the writer put them in, so tests name that order exactly.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorlent::testing {

// The keys of an object in the order they are written; empty for anything else.
inline std::vector<std::string> object_keys(const nlohmann::ordered_json& value) {
    std::vector<std::string> keys;
    if (!value.is_object()) return keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    return keys;
}

// One row of a table: a record as its real writer builds it, and its keys in their order.
struct KeyOrderCase {
    std::string record;
    nlohmann::ordered_json value;
    std::vector<std::string> keys;
};

// An expected order that is plain ascending order would also pass for a writer that sorts
// keys, so such a row is refused: every row must tell the two apart.
inline void expect_key_orders(const std::vector<KeyOrderCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_FALSE(std::is_sorted(c.keys.begin(), c.keys.end())) << "this row cannot catch a writer that sorts keys";
        EXPECT_EQ(object_keys(c.value), c.keys);
    }
}

// A host that keeps the events it is sent.
class EventRecorder : public app::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    // The payloads of one event, in the order they were sent.
    std::vector<nlohmann::ordered_json> payloads(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::ordered_json> out;
        for (const auto& [name, payload] : events_)
            if (name == event) out.push_back(payload);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// The answer the page gets from a command: its row's body run with these arguments.
inline nlohmann::ordered_json row_answer(const app::CommandTable& table, app::AppHandle& app, const std::string& command,
                                         const nlohmann::ordered_json& payload = nlohmann::ordered_json::object()) {
    const app::CommandRow* row = table.find(command);
    if (!row) throw std::runtime_error("no row for " + command);
    app::CommandArgs args(command, payload);
    app::CommandContext context(app, command);
    return row->body(args, context);
}

}  // namespace vorlent::testing

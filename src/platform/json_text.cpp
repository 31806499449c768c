/*
 * Parses with a callback that watches object keys, since the parser itself accepts a repeated key
 * without complaint. The callback keeps a stack with one set of keys per open object.
 */
#include "platform/json_text.h"

#include <set>
#include <string>
#include <vector>

namespace vorlent::platform {

std::optional<nlohmann::ordered_json> parse_json_strictly(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool repeated_key = false;
    auto check_keys = [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
        switch (event) {
            case nlohmann::ordered_json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case nlohmann::ordered_json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case nlohmann::ordered_json::parse_event_t::key:
                // Only the innermost object's set is consulted, so {"a":{"a":1}} passes while
                // {"a":1,"a":2} is refused.
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) repeated_key = true;
                break;
            default: break;
        }
        return true;
    };
    // The final false turns off exceptions, so a syntax error shows up as a discarded value.
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text.begin(), text.end(), check_keys, false);
    if (value.is_discarded() || repeated_key) return std::nullopt;
    return value;
}

}  // namespace vorlent::platform

#include "app/host/channel_protocol.h"

#include <utility>
#include <vector>

namespace vorlent::app::host {

using json = nlohmann::ordered_json;

std::optional<std::string> shape_fault(std::string_view text, std::size_t max_depth, std::size_t max_members,
                                       std::size_t max_comparisons, std::size_t max_name_bytes) {
    // One entry per open array or object: whether it is an object, and its members so far.
    std::vector<std::pair<bool, std::size_t>> open;
    std::size_t comparisons = 0;
    std::size_t name_bytes = 0;
    bool in_string = false;
    std::size_t string_start = 0;
    // The length in the text of the last string closed: at a member's colon, its name (an
    // escape counts as its bytes in the text, never fewer than the name holds).
    std::size_t last_string = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
                last_string = i - string_start;
            }
        } else if (c == '"') {
            in_string = true;
            string_start = i + 1;
        } else if (c == '[' || c == '{') {
            if (open.size() >= max_depth) return "nested more than " + std::to_string(max_depth) + " levels deep";
            open.emplace_back(c == '{', 0);
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        } else if (c == ':' && !open.empty() && open.back().first) {
            // Each member of an object has one colon outside texts.
            const std::size_t before = open.back().second;
            if (before + 1 > max_members) return "an object holds more than " + std::to_string(max_members) + " members";
            open.back().second = before + 1;
            // Read, the member is compared with each one before it in its object. Both factors
            // of its charge are below the text's length, so the product cannot overflow.
            comparisons += before;
            if (comparisons > max_comparisons)
                return "its objects hold too many members together (more than " + std::to_string(max_comparisons) +
                       " comparisons to read them)";
            name_bytes += last_string * before;
            if (name_bytes > max_name_bytes)
                return "its objects' member names are too long together (more than " + std::to_string(max_name_bytes) +
                       " bytes compared to read them)";
        }
    }
    return std::nullopt;
}

ParsedFrame parse_call_frame(std::string_view text) {
    ParsedFrame out;
    // A deeply nested value would overflow the stack of whoever copies or writes it, and an
    // object's members keep their order, so each one read is compared with those before it
    // in its object: the members of one object, and the comparisons of all and the bytes they
    // compare, are bounded.
    if (auto fault = shape_fault(text, kMaxCallNesting, kMaxObjectMembers, kMaxMemberComparisons, kMaxComparedNameBytes)) {
        out.error.text = "malformed call frame: " + *fault;
        return out;
    }
    json frame = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (frame.is_discarded() || !frame.is_object()) {
        out.error.text = "malformed call frame: not a JSON object";
        return out;
    }
    auto id = frame.find("id");
    if (id == frame.end() || !(id->is_number_integer() || id->is_number_unsigned() || id->is_string())) {
        out.error.text = "malformed call frame: `id` must be a number or a text";
        return out;
    }
    out.error.id = *id;
    auto cmd = frame.find("cmd");
    if (cmd == frame.end() || !cmd->is_string()) {
        out.error.text = "malformed call frame: `cmd` must be a text";
        return out;
    }
    json args = json::object();
    if (auto found = frame.find("args"); found != frame.end() && !found->is_null()) {
        if (!found->is_object()) {
            out.error.text = "malformed call frame: `args` must be an object";
            return out;
        }
        args = *found;
    }
    out.call = CallFrame{*id, cmd->get<std::string>(), std::move(args)};
    return out;
}

std::string answer_frame(const json& id, bool ok, const json& value) {
    json frame = json::object();
    frame["id"] = id;
    frame["ok"] = ok;
    frame[ok ? "value" : "error"] = value;
    return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string event_frame(std::string_view event, const json& payload) {
    json frame = json::object();
    frame["event"] = std::string(event);
    frame["payload"] = payload;
    return frame.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

std::string one_text_frame(const char* key, std::string_view text) {
    json frame = json::object();
    frame[key] = std::string(text);
    return frame.dump();
}

}  // namespace

std::string secret_frame(std::string_view secret) { return one_text_frame("secret", secret); }

std::string reopen_ticket_frame(std::string_view ticket) { return one_text_frame("reopenTicket", ticket); }

}  // namespace vorlent::app::host

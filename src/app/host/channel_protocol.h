#pragma once
// The frames that cross the page's channel (one WebSocket, JSON text frames):
//   page → core   {"id": <number or text>, "cmd": "<command>", "args": {…}}
//   core → page   {"id": <the same>, "ok": true, "value": <answer>}
//                 {"id": <the same>, "ok": false, "error": "<text>"}
//   core → page   {"event": "<name>", "payload": <value>}     (to every connected page)
//   core → page   {"secret": "<session secret>"}              (first frame of a channel opened
//                                                               with a one-time code)
// A call frame nests at most kMaxCallNesting arrays and objects (the frame itself counting as
// one) and holds no object of more than kMaxObjectMembers members: other frames are refused
// before they are read.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorlent::app::host {

struct CallFrame {
    nlohmann::ordered_json id;
    std::string command;
    nlohmann::ordered_json args;  // an object; a missing or null "args" becomes {}
};

struct CallFrameError {
    std::optional<nlohmann::ordered_json> id;  // when the frame had a usable id, the error is answered
    std::string text;
};

// Either a call, or why the frame is not one.
struct ParsedFrame {
    std::optional<CallFrame> call;
    CallFrameError error;
};
inline constexpr std::size_t kMaxCallNesting = 127;
// No object of a call frame holds more members than this (no command reads more than a few).
inline constexpr std::size_t kMaxObjectMembers = 10'000;
// Why the JSON text is not read: it nests arrays and objects more than `max_depth` deep, or an
// object of it holds more than `max_members` members (strings skipped); nothing when neither.
std::optional<std::string> shape_fault(std::string_view text, std::size_t max_depth, std::size_t max_members);
ParsedFrame parse_call_frame(std::string_view text);

std::string answer_frame(const nlohmann::ordered_json& id, bool ok, const nlohmann::ordered_json& value);
std::string event_frame(std::string_view event, const nlohmann::ordered_json& payload);
std::string secret_frame(std::string_view secret);

}  // namespace vorlent::app::host

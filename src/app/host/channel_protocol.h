#pragma once
// The frames that cross the page's channel (one WebSocket, JSON text frames):
//   page → core   {"id": <number or text>, "cmd": "<command>", "args": {…}}
//   core → page   {"id": <the same>, "ok": true, "value": <answer>}
//                 {"id": <the same>, "ok": false, "error": "<text>"}
//   core → page   {"event": "<name>", "payload": <value>}     (to every connected page)
//   core → page   {"secret": "<session secret>"}              (first frame of a channel opened
//                                                               with a one-time code)
//   core → page   {"reopenTicket": "<ticket>"}                (second frame of such a channel:
//                                                               see channel_security.h)
// A call frame nests at most kMaxCallNesting arrays and objects (the frame itself counting as
// one), holds no object of more than kMaxObjectMembers members, and its objects together hold
// no more members, and no longer member names, than kMaxMemberComparisons and
// kMaxComparedNameBytes allow: other frames are refused before they are read.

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
// Reading an object compares each member with those before it in the object, so a frame of
// many large objects (180 of 10,000 members fit in 16 MiB) would hold the core for minutes.
// The comparisons of a frame's objects together stay within those of two of the largest
// objects (with room for the few small ones around them); any number of small objects (an
// array of them) costs next to nothing.
inline constexpr std::size_t kMaxMemberComparisons = kMaxObjectMembers * kMaxObjectMembers;
// Two names are compared byte by byte when they are equally long, so a frame of 16 MiB within
// those comparisons could still hold two objects of 10,000 names of 800 bytes that differ only
// at their ends: some 8 * 10^10 bytes compared, seconds of the core's time. Each member is
// charged its name's length for each member before it in its object, and the charges of a
// frame's objects together stay within this. Under Wine on this machine, with other builds
// running, a frame that spends it on names of 800 bytes is read in about 0.05 s, and one that
// spends the comparisons on short names (two objects of 10,000) in 0.3-0.5 s, the most any
// frame within both bounds takes; the frame of 16 MiB above is refused at once.
// No command comes near either: their objects hold a few dozen members with short names, and
// long lists (paths, settings) are arrays, which cost nothing here.
inline constexpr std::size_t kMaxComparedNameBytes = std::size_t{1} << 29;
// Why the JSON text is not read: it nests arrays and objects more than `max_depth` deep, an
// object of it holds more than `max_members` members, or reading its objects' members would
// take more than `max_comparisons` comparisons or compare more than `max_name_bytes` bytes of
// their names (as charged above; strings skipped); nothing when none of these.
std::optional<std::string> shape_fault(std::string_view text, std::size_t max_depth, std::size_t max_members,
                                       std::size_t max_comparisons, std::size_t max_name_bytes);
ParsedFrame parse_call_frame(std::string_view text);

std::string answer_frame(const nlohmann::ordered_json& id, bool ok, const nlohmann::ordered_json& value);
std::string event_frame(std::string_view event, const nlohmann::ordered_json& payload);
std::string secret_frame(std::string_view secret);
std::string reopen_ticket_frame(std::string_view ticket);

}  // namespace vorlent::app::host

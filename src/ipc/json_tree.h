#pragma once
// A JSON reader that keeps what nlohmann::ordered_json drops: members that occur twice, each
// where it stood. The pipe readers need that to refuse repeated fields and to name the first
// fault met. Portable C++ (no Windows headers) so that it also builds
// natively for the fuzzer.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlent::ipc {

struct JsonMember;

struct JsonNode {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string text;
    std::vector<JsonNode> items;                               // Array
    std::vector<JsonMember> members;                           // Object, in text order
};

struct JsonMember {
    std::string key;
    JsonNode value;
};

struct JsonTreeResult {
    std::optional<JsonNode> value;
    std::string error;  // the reader's description when value is empty
};

// Reads exactly one JSON value; blanks may surround it, anything else after it is a fault.
// Arrays and objects nest at most `max_depth` levels (the outermost counting as one).
JsonTreeResult parse_json_tree(std::string_view text, std::size_t max_depth = 127);

// The generic value; of members that occur twice the last one wins.
nlohmann::ordered_json to_json(const JsonNode& node);

// What was found, for "invalid type: {}, expected {}": `integer `5``, `string "x"`, `null`…
std::string describe_json_type(const JsonNode& node);

}  // namespace vorlent::ipc

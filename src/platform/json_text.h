#pragma once
// Reading JSON that other programs wrote, strictly: a text in which one object names a key
// twice is unreadable, as it would otherwise silently keep one of the two values.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vorlent::platform {

// The one JSON value of the text (white space around it allowed), or none when the text is
// not JSON or an object in it repeats a key.
std::optional<nlohmann::ordered_json> parse_json_strictly(std::string_view text);

}  // namespace vorlent::platform

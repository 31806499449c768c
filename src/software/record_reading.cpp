/*
 * Looks up members of a parsed JSON object and copies out their values only when the kind matches,
 * without converting anything. The read functions build on `member` and do not notice a repeated
 * key, so a caller that must reject one has to ask has_repeated_key itself.
 */
#include "software/record_reading.h"

#include <set>

namespace vorlent::software::records {

bool has_repeated_key(const JsonNode& object) {
    std::set<std::string_view> seen;
    // Compares this object's own keys only; a nested object needs its own call.
    for (const auto& m : object.members)
        if (!seen.insert(m.key).second) return true;
    return false;
}

const JsonNode* member(const JsonNode& object, std::string_view key) {
    // The pointer leads into `object` and is valid only as long as that lives unchanged.
    for (const auto& m : object.members)
        if (m.key == key) return &m.value;
    return nullptr;
}

std::optional<std::string> as_text(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::String) return std::nullopt;
    return node.text;
}

std::optional<std::vector<std::string>> as_texts(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::Array) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : node.items) {
        // One item of another kind rejects the whole array: ["a", 1] gives nothing, while [] gives
        // an empty list.
        if (item.kind != JsonNode::Kind::String) return std::nullopt;
        out.push_back(item.text);
    }
    return out;
}

bool read_text(const JsonNode& object, std::string_view key, std::string& out, bool required) {
    const JsonNode* value = member(object, key);
    if (!value) return !required;
    auto text = as_text(*value);
    if (!text) return false;
    // Written only after the kind check, so a wrong type leaves the default in place.
    out = std::move(*text);
    return true;
}

bool read_texts(const JsonNode& object, std::string_view key, std::vector<std::string>& out, bool required) {
    const JsonNode* value = member(object, key);
    if (!value) return !required;
    auto texts = as_texts(*value);
    if (!texts) return false;
    out = std::move(*texts);
    return true;
}

bool read_boolean(const JsonNode& object, std::string_view key, bool& out, bool required) {
    const JsonNode* value = member(object, key);
    if (!value) return !required;
    if (value->kind != JsonNode::Kind::Boolean) return false;
    out = value->boolean;
    return true;
}

}  // namespace vorlent::software::records

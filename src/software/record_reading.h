#pragma once
// Strict reading of the software updater's JSON records: a key given twice in one object or
// a value of the wrong type makes the record unreadable (nlohmann::ordered_json would keep the last
// of two keys and hide the fault). Keys that a record does not name are ignored.

#include "ipc/json_tree.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::software::records {

using ipc::JsonNode;

bool has_repeated_key(const JsonNode& object);
const JsonNode* member(const JsonNode& object, std::string_view key);

// Reads one field into `out`; false when the value has the wrong type. A missing key leaves
// `out` as it is (its default) and counts as read unless `required`.
bool read_text(const JsonNode& object, std::string_view key, std::string& out, bool required = false);
bool read_texts(const JsonNode& object, std::string_view key, std::vector<std::string>& out, bool required = false);
bool read_boolean(const JsonNode& object, std::string_view key, bool& out, bool required = false);

std::optional<std::string> as_text(const JsonNode& node);
std::optional<std::vector<std::string>> as_texts(const JsonNode& node);

}  // namespace vorlent::software::records

#include "app/command_table.h"

#include <limits>

namespace vorlent::app {

using nlohmann::json;

namespace {

constexpr std::size_t kShortestName = 10;
constexpr std::size_t kLongestName = 28;

std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::string: return "string " + value.dump();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::array: return "a sequence";
        case json::value_t::object: return "a map";
        default: return "a value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, const json& payload) : command_(command), payload_(payload) {}

void CommandArgs::reject(std::string_view key, std::string_view reason) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

const json* CommandArgs::find(std::string_view key) const {
    if (!payload_.is_object()) reject(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                               " but the IPC call used a bytes payload");
    auto it = payload_.find(std::string(key));
    return it == payload_.end() ? nullptr : &*it;
}

const json& CommandArgs::required(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr) reject(key, "command " + command_ + " missing required key " + std::string(key));
    return *value;
}

std::string CommandArgs::text(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_string()) reject(key, invalid_type(value, "a string"));
    return value.get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_boolean()) reject(key, invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// A JSON integer as a signed/unsigned pair: parsed text gives non-negative numbers the
// unsigned form, values built in code may carry them as signed.
namespace {
struct Integer {
    bool negative;
    std::uint64_t magnitude;  // the value itself when not negative
    std::int64_t signed_value;
};
std::optional<Integer> integer_of(const json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        return Integer{false, v, static_cast<std::int64_t>(v)};
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        return Integer{v < 0, static_cast<std::uint64_t>(v), v};
    }
    return std::nullopt;
}
}  // namespace

std::uint32_t CommandArgs::u32(std::string_view key) const {
    const json& value = required(key);
    auto integer = integer_of(value);
    if (!integer) reject(key, invalid_type(value, "u32"));
    if (integer->negative || integer->magnitude > std::numeric_limits<std::uint32_t>::max())
        reject(key, invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(integer->magnitude);
}

std::uint64_t CommandArgs::u64(std::string_view key) const {
    const json& value = required(key);
    auto integer = integer_of(value);
    if (!integer) reject(key, invalid_type(value, "u64"));
    if (integer->negative) reject(key, invalid_value(value, "u64"));
    return integer->magnitude;
}

std::int64_t CommandArgs::i64(std::string_view key) const {
    const json& value = required(key);
    auto integer = integer_of(value);
    if (!integer) reject(key, invalid_type(value, "i64"));
    if (!integer->negative &&
        integer->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        reject(key, invalid_value(value, "i64"));
    return integer->signed_value;
}

double CommandArgs::number(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_number()) reject(key, invalid_type(value, "f64"));
    return value.get<double>();
}

std::vector<std::string> CommandArgs::texts(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_array()) reject(key, invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) reject(key, invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

json CommandArgs::any(std::string_view key) const { return required(key); }

json CommandArgs::object(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_object()) reject(key, invalid_type(value, "a map"));
    return value;
}

json CommandArgs::array(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_array()) reject(key, invalid_type(value, "a sequence"));
    return value;
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return text(key);
}

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return boolean(key);
}

std::optional<std::uint32_t> CommandArgs::optional_u32(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return u32(key);
}

std::optional<std::uint64_t> CommandArgs::optional_u64(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return u64(key);
}

std::optional<std::vector<std::string>> CommandArgs::optional_texts(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return texts(key);
}

void CommandTable::add(CommandRow row) {
    if (row.name.size() < kShortestName || row.name.size() > kLongestName)
        throw std::logic_error("command name out of range: " + row.name);
    if (find(row.name) != nullptr) throw std::logic_error("command registered twice: " + row.name);
    rows_.push_back(std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& row : rows_)
        if (row.name.size() == name.size() && row.name == name) return &row;
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) out.push_back(row.name);
    return out;
}

}  // namespace vorlent::app

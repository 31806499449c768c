/*
 * Turns the JSON payload of a call into typed C++ values and keeps the list of commands that can
 * be called. A read goes through three stages: the row's declaration is checked, the key is looked
 * up in the payload, and the value is converted or rejected. read_params performs these reads in
 * declared order, so a call with several bad arguments reports the first declared one. Bad input
 * ends in ArgumentError, while a body that disagrees with its row, or an unusable row, ends in
 * std::logic_error.
 */
#include "app/command_table.h"

#include <limits>

namespace vorlent::app {

using json = nlohmann::ordered_json;

namespace {

// Inclusive limits in bytes, used by both add and find so that every row add accepts can be found.
// "dialog_open" has 11 bytes and fits; a 9-byte name is refused by add.
constexpr std::size_t kShortestName = 10;
constexpr std::size_t kLongestName = 28;

// Names a value for an error text. Scalars are shown with their content, such as boolean `true`,
// while arrays and objects give only their kind, so the text does not grow with them.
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

// For a value of the wrong JSON kind: 5 read as text gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// For the right kind outside the range: -1 read as u64 gives "invalid value: integer `-1`,
// expected u64".
std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

std::string_view param_type_name(ParamType type) {
    switch (type) {
        case ParamType::Text: return "text";
        case ParamType::Boolean: return "boolean";
        case ParamType::U32: return "u32";
        case ParamType::U64: return "u64";
        case ParamType::Texts: return "texts";
        case ParamType::Any: return "any";
        case ParamType::Array: return "array";
        case ParamType::OptionalText: return "optional text";
        case ParamType::OptionalBoolean: return "optional boolean";
        case ParamType::OptionalU64: return "optional u64";
        case ParamType::OptionalI64: return "optional i64";
        case ParamType::OptionalTexts: return "optional texts";
        case ParamType::OptionalArray: return "optional array";
        case ParamType::State: return "state";
    }
    // Reached only by a number cast to ParamType that matches no enumerator.
    return "?";
}

// Without a declaration list, check_declared accepts every read. The payload is held by reference
// and must outlive this object.
CommandArgs::CommandArgs(std::string_view command, const json& payload) : command_(command), payload_(payload) {}

// Keeps the address of the declaration list as well as a reference to the payload, so neither may
// be a temporary that ends before the reads do.
CommandArgs::CommandArgs(std::string_view command, const json& payload, const std::vector<CommandParam>& declared)
    : command_(command), payload_(payload), declared_(&declared) {}

void CommandArgs::reject(std::string_view key, std::string_view reason) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

// Both name and type must match: a key declared as optional text may not be read with text(). The
// error is a logic_error because the row and the body disagree, whatever the caller sent.
void CommandArgs::check_declared(std::string_view key, ParamType type) const {
    if (declared_ == nullptr) return;
    for (const CommandParam& param : *declared_)
        if (param.name == key && param.type == type) return;
    throw std::logic_error("command `" + command_ + "` reads `" + std::string(key) + "` as " +
                           std::string(param_type_name(type)) + ", which its row does not declare");
}

// A payload that is not an object is rejected even for optional arguments. Otherwise nullptr means
// that the key is missing, while an explicit null gives a pointer to a JSON null inside the
// payload.
const json* CommandArgs::find(std::string_view key) const {
    if (!payload_.is_object()) reject(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                               " but the IPC call used a bytes payload");
    auto it = payload_.find(std::string(key));
    return it == payload_.end() ? nullptr : &*it;
}

// An explicit null passes here. any() returns it as it is, and the typed reads then reject it as
// the wrong type.
const json& CommandArgs::required(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr) reject(key, "command " + command_ + " missing required key " + std::string(key));
    return *value;
}

// Folds a missing key and an explicit null into nullptr, which is what makes optional arguments
// treat them alike.
const json* CommandArgs::present(std::string_view key) const {
    const json* value = find(key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

namespace {

// A JSON integer as a signed/unsigned pair: parsed text gives non-negative numbers the
// unsigned form, values built in code may carry them as signed.
struct Integer {
    bool negative;
    // For a negative number this is the wrapped value (-1 becomes 18446744073709551615), so test
    // negative before using it.
    std::uint64_t magnitude;  // the value itself when not negative
    // Meaningful only when the value fits a signed 64-bit integer; as_i64 checks that first.
    std::int64_t signed_value;
};
std::optional<Integer> integer_of(const json& value) {
    // Must come before the next test, since is_number_integer is also true for unsigned numbers
    // and would read large ones as signed.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        return Integer{false, v, static_cast<std::int64_t>(v)};
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        return Integer{v < 0, static_cast<std::uint64_t>(v), v};
    }
    // Floating-point numbers end here too, so 5.0 is rejected as the wrong type even though it is
    // whole.
    return std::nullopt;
}

// The conversions of one present value, shared by the required and optional reads.
std::string as_text(const CommandArgs& args, std::string_view key, const json& value) {
    // reject never returns, so the conversion below runs only on a string. The other converters
    // rely on this as well.
    if (!value.is_string()) args.reject(key, invalid_type(value, "a string"));
    return value.get<std::string>();
}

bool as_boolean(const CommandArgs& args, std::string_view key, const json& value) {
    if (!value.is_boolean()) args.reject(key, invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::uint64_t as_u64(const CommandArgs& args, std::string_view key, const json& value) {
    auto integer = integer_of(value);
    if (!integer) args.reject(key, invalid_type(value, "u64"));
    if (integer->negative) args.reject(key, invalid_value(value, "u64"));
    return integer->magnitude;
}

std::int64_t as_i64(const CommandArgs& args, std::string_view key, const json& value) {
    auto integer = integer_of(value);
    if (!integer) args.reject(key, invalid_type(value, "i64"));
    // The value 9223372036854775808 is one above the largest i64; without this test it would come
    // out as a negative number.
    if (!integer->negative && integer->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        args.reject(key, invalid_value(value, "i64"));
    return integer->signed_value;
}

const json& as_array(const CommandArgs& args, std::string_view key, const json& value) {
    if (!value.is_array()) args.reject(key, invalid_type(value, "a sequence"));
    return value;
}

std::vector<std::string> as_texts(const CommandArgs& args, std::string_view key, const json& value) {
    std::vector<std::string> out;
    // as_array rejects anything but an array here, before the loop walks the value.
    out.reserve(as_array(args, key, value).size());
    for (const auto& element : value) {
        // One bad element fails the whole read, and the text describes that element: ["a", 5]
        // reports integer `5`, not the sequence.
        if (!element.is_string()) args.reject(key, invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

// An optional argument: absent (a missing key or null) or converted as its plain type.
template <typename Convert>
auto if_present(const CommandArgs& args, std::string_view key, const json* value, Convert convert)
    -> std::optional<std::decay_t<decltype(convert(args, key, *value))>> {
    // Only absence gives an empty result. A value that is present but of the wrong type still goes
    // through convert and is rejected.
    if (value == nullptr) return std::nullopt;
    return convert(args, key, *value);
}

}  // namespace

std::string CommandArgs::text(std::string_view key) const {
    // Checked before the payload is touched, so a body that reads an undeclared key fails on every
    // call, not just on calls that lack the key.
    check_declared(key, ParamType::Text);
    return as_text(*this, key, required(key));
}

bool CommandArgs::boolean(std::string_view key) const {
    check_declared(key, ParamType::Boolean);
    return as_boolean(*this, key, required(key));
}

std::uint32_t CommandArgs::u32(std::string_view key) const {
    check_declared(key, ParamType::U32);
    const json& value = required(key);
    auto integer = integer_of(value);
    if (!integer) reject(key, invalid_type(value, "u32"));
    // 4294967295 passes and 4294967296 is rejected, so the narrowing cast below loses nothing.
    if (integer->negative || integer->magnitude > std::numeric_limits<std::uint32_t>::max())
        reject(key, invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(integer->magnitude);
}

std::uint64_t CommandArgs::u64(std::string_view key) const {
    check_declared(key, ParamType::U64);
    return as_u64(*this, key, required(key));
}

std::vector<std::string> CommandArgs::texts(std::string_view key) const {
    check_declared(key, ParamType::Texts);
    return as_texts(*this, key, required(key));
}

json CommandArgs::any(std::string_view key) const {
    check_declared(key, ParamType::Any);
    return required(key);
}

json CommandArgs::array(std::string_view key) const {
    check_declared(key, ParamType::Array);
    return as_array(*this, key, required(key));
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    check_declared(key, ParamType::OptionalText);
    return if_present(*this, key, present(key), as_text);
}

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
    check_declared(key, ParamType::OptionalBoolean);
    return if_present(*this, key, present(key), as_boolean);
}

std::optional<std::uint64_t> CommandArgs::optional_u64(std::string_view key) const {
    check_declared(key, ParamType::OptionalU64);
    return if_present(*this, key, present(key), as_u64);
}

std::optional<std::int64_t> CommandArgs::optional_i64(std::string_view key) const {
    check_declared(key, ParamType::OptionalI64);
    return if_present(*this, key, present(key), as_i64);
}

std::optional<std::vector<std::string>> CommandArgs::optional_texts(std::string_view key) const {
    check_declared(key, ParamType::OptionalTexts);
    return if_present(*this, key, present(key), as_texts);
}

std::optional<json> CommandArgs::optional_array(std::string_view key) const {
    check_declared(key, ParamType::OptionalArray);
    return if_present(*this, key, present(key), as_array);
}

// The results are dropped: the reads are made for the exceptions they throw, and a body converts
// its arguments again when it asks for them. A new ParamType needs a case here, or its parameters
// go unread at this stage.
void read_params(const std::vector<CommandParam>& params, const CommandArgs& args, CommandContext& ctx) {
    for (const CommandParam& param : params) {
        switch (param.type) {
            case ParamType::Text: args.text(param.name); break;
            case ParamType::Boolean: args.boolean(param.name); break;
            case ParamType::U32: args.u32(param.name); break;
            case ParamType::U64: args.u64(param.name); break;
            case ParamType::Texts: args.texts(param.name); break;
            case ParamType::Any: args.any(param.name); break;
            case ParamType::Array: args.array(param.name); break;
            case ParamType::OptionalText: args.optional_text(param.name); break;
            case ParamType::OptionalBoolean: args.optional_boolean(param.name); break;
            case ParamType::OptionalU64: args.optional_u64(param.name); break;
            case ParamType::OptionalI64: args.optional_i64(param.name); break;
            case ParamType::OptionalTexts: args.optional_texts(param.name); break;
            case ParamType::OptionalArray: args.optional_array(param.name); break;
            // A State parameter must carry a look_up_state function, as those made by param::state
            // do. It throws ArgumentError when the state is not registered.
            case ParamType::State: param.look_up_state(ctx, param.name); break;
        }
    }
}

void CommandTable::add(CommandRow row) {
    if (row.name.size() < kShortestName || row.name.size() > kLongestName)
        throw std::logic_error("command name out of range: " + row.name);
    // Checked before the row is stored, so a refused duplicate leaves the table unchanged and the
    // first row in force.
    if (find(row.name) != nullptr) throw std::logic_error("command registered twice: " + row.name);
    rows_.push_back(std::move(row));
}

// The pointer leads into the row vector. A later add may move the rows, so finish registering
// before keeping any pointer.
const CommandRow* CommandTable::find(std::string_view name) const {
    // No stored row can have such a name, so the scan is skipped.
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& row : rows_)
        if (row.name.size() == name.size() && row.name == name) return &row;
    return nullptr;
}

// Returns copies in the order the rows were added.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) out.push_back(row.name);
    return out;
}

}  // namespace vorlent::app

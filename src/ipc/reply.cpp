/*
 * Turns replies into the JSON text that travels over the pipe, reads such text back, and converts
 * the status record to and from a generic JSON value. Writing visits the reply variant, lays out
 * the envelope by hand and sends the payload through a recursive key sort. Reading works on a node
 * tree that keeps repeated keys, so a twin can be reported before the payload becomes a generic
 * value. Each reader hands back either a value or a fault text, and the first problem found ends
 * the read.
 */
#include "ipc/reply.h"

#include "ipc/json_tree.h"
#include "platform/compiler_warnings.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vorlent::ipc {

namespace {

// Indent -1 gives one line without padding, and non-ASCII text stays as UTF-8. No error handler is
// passed, so the library's strict default throws on malformed UTF-8.
std::string dump(const nlohmann::ordered_json& value) { return value.dump(-1, ' ', /*ensure_ascii=*/false); }

// The service's objects have no order of their own: whatever order a handler built or parsed
// them in, every object inside the data goes out with its keys in ascending byte order.
nlohmann::ordered_json keys_in_byte_order(const nlohmann::ordered_json& value) {
    // Array items keep their positions, since order carries meaning there; only objects nested
    // inside them are reordered.
    if (value.is_array()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : value) out.push_back(keys_in_byte_order(item));
        return out;
    }
    if (!value.is_object()) return value;
    // Sorting pointers avoids copying whole subtrees. They stay valid because value is const and
    // outlives the call.
    std::vector<std::pair<const std::string*, const nlohmann::ordered_json*>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // std::string compares bytes as unsigned values, so "B" sorts before "a", and "a10" before
    // "a2".
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // get_ref throws unless the value already holds an object, so out is created as an explicit
    // empty object first.
    auto& object = out.get_ref<nlohmann::ordered_json::object_t&>();
    object.reserve(members.size());
    // Keys are already unique, so appending skips the insert's linear search for a twin.
    for (const auto& [key, member] : members) object.push_back({*key, keys_in_byte_order(*member)});
    return out;
}

std::string dump_data(const nlohmann::ordered_json& data) { return dump(keys_in_byte_order(data)); }

// Envelope keys go out in the fixed order written here; only the payload is sorted. An Ok holding
// {"b":1,"a":2} becomes {"status":"ok","data":{"a":2,"b":1}}.
struct Writer {
    std::string operator()(const reply::Ok& ok) const { return "{\"status\":\"ok\",\"data\":" + dump_data(ok.data) + "}"; }
    std::string operator()(const reply::Err& err) const {
        return "{\"status\":\"err\",\"code\":" + dump(err.code) + ",\"message\":" + dump(err.message) + "}";
    }
    std::string operator()(const reply::Event& ev) const {
        return "{\"status\":\"event\",\"event\":" + dump(ev.event) + ",\"data\":" + dump_data(ev.data) + "}";
    }
};

using Members = std::vector<JsonMember>;

// Looks the named keys up once each; a repeated one is a fault.
const JsonNode* unique_member(const Members& members, std::string_view key, std::string_view shape,
                              std::string& fault) {
    // The scan runs on past the first match, because a twin further down must turn the result into
    // a fault. The returned pointer aims into members, so the tree has to outlive its use.
    const JsonNode* found = nullptr;
    for (const auto& [name, value] : members) {
        if (name != key) continue;
        if (found) {
            fault = "duplicate field `" + std::string(key) + "` in " + std::string(shape);
            return nullptr;
        }
        found = &value;
    }
    if (!found) fault = "missing field `" + std::string(key) + "` in " + std::string(shape);
    return found;
}

// Adds a kind check to unique_member. A missing or repeated key keeps the fault set there, and the
// type fault is written only when a single member was found.
const JsonNode* typed_member(const Members& members, std::string_view key, JsonNode::Kind kind,
                             std::string_view expected, std::string_view shape, std::string& fault) {
    const JsonNode* node = unique_member(members, key, shape, fault);
    if (node && node->kind != kind) {
        fault = "invalid type: " + describe_json_type(*node) + ", expected " + std::string(expected) + " for `" +
                std::string(key) + "` in " + std::string(shape);
        return nullptr;
    }
    return node;
}

}  // namespace

std::string serialize_ipc_response(const IpcResponse& response) { return std::visit(Writer{}, response); }

// The status text selects the variant and the shape named in later faults. Members that the chosen
// variant does not use are ignored. For example, {"status":"err","code":"x"} yields "missing field
// `message` in struct variant IpcResponse::Err".
ResponseRead deserialize_ipc_response(std::string_view body) {
    constexpr std::string_view envelope = "internally tagged enum IpcResponse";
    JsonTreeResult tree = parse_json_tree(body);
    if (!tree.value) return {std::nullopt, tree.error};
    const JsonNode& root = *tree.value;
    if (root.kind != JsonNode::Kind::Object)
        return {std::nullopt, "invalid type: " + describe_json_type(root) + ", expected " + std::string(envelope)};
    std::string fault;
    const JsonNode* status = typed_member(root.members, "status", JsonNode::Kind::String, "a string", envelope, fault);
    if (!status) return {std::nullopt, fault};
    if (status->text == "ok") {
        // Only presence and uniqueness are checked, so data may be of any JSON kind, null
        // included.
        const JsonNode* data = unique_member(root.members, "data", "struct variant IpcResponse::Ok", fault);
        if (!data) return {std::nullopt, fault};
        return {reply::Ok{to_json(*data)}, {}};
    }
    if (status->text == "err") {
        constexpr std::string_view shape = "struct variant IpcResponse::Err";
        const JsonNode* code = typed_member(root.members, "code", JsonNode::Kind::String, "a string", shape, fault);
        if (!code) return {std::nullopt, fault};
        const JsonNode* message = typed_member(root.members, "message", JsonNode::Kind::String, "a string", shape, fault);
        if (!message) return {std::nullopt, fault};
        return {reply::Err{code->text, message->text}, {}};
    }
    if (status->text == "event") {
        constexpr std::string_view shape = "struct variant IpcResponse::Event";
        const JsonNode* event = typed_member(root.members, "event", JsonNode::Kind::String, "a string", shape, fault);
        if (!event) return {std::nullopt, fault};
        const JsonNode* data = unique_member(root.members, "data", shape, fault);
        if (!data) return {std::nullopt, fault};
        return {reply::Event{event->text, to_json(*data)}, {}};
    }
    return {std::nullopt, "unknown variant `" + status->text + "`, expected one of `ok`, `err`, `event`"};
}

// The lambdas' texts (GCC names only the function's end): a long text goes to the new string's own
// allocation; GCC takes it for the inline buffer.
VORLENT_GCC_FALSE_BOUNDS_BEGIN
StatusRead parse_service_status_data(const nlohmann::ordered_json& data) {
    // Fields are checked in a fixed order and the record is returned only once all four have
    // passed, so a caller does not see a half-filled one. Extra keys are ignored.
    constexpr std::string_view shape = "struct ServiceStatusData";
    if (!data.is_object()) return {std::nullopt, "invalid type: expected " + std::string(shape)};
    auto missing = [&](std::string_view key) {
        return StatusRead{std::nullopt, "missing field `" + std::string(key) + "` in " + std::string(shape)};
    };
    auto wrong = [&](std::string_view key, std::string_view expected) {
        return StatusRead{std::nullopt, "invalid type for `" + std::string(key) + "`, expected " + std::string(expected) +
                                            " in " + std::string(shape)};
    };
    ServiceStatusData status;
    auto version = data.find("protocolVersion");
    if (version == data.end()) return missing("protocolVersion");
    // A parsed non-negative integer is stored as unsigned, but a value built from a signed C++
    // integer stays signed, so both forms are accepted. -1 and 6.0 are refused.
    if (!version->is_number_unsigned() && !(version->is_number_integer() && version->get<std::int64_t>() >= 0))
        return wrong("protocolVersion", "u32");
    // The range test needs the full 64-bit value. Narrowed first, 4294967302 would wrap to 6 and
    // look like the current protocol version.
    auto number = version->get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) return wrong("protocolVersion", "u32");
    status.protocol_version = static_cast<std::uint32_t>(number);

    auto text = data.find("serviceVersion");
    if (text == data.end()) return missing("serviceVersion");
    if (!text->is_string()) return wrong("serviceVersion", "a string");
    status.service_version = text->get<std::string>();

    auto engine = data.find("enginePresent");
    if (engine == data.end()) return missing("enginePresent");
    if (!engine->is_boolean()) return wrong("enginePresent", "a boolean");
    status.engine_present = engine->get<bool>();

    auto elevated = data.find("elevated");
    if (elevated == data.end()) return missing("elevated");
    if (!elevated->is_boolean()) return wrong("elevated", "a boolean");
    status.elevated = elevated->get<bool>();
    return {status, {}};
}
VORLENT_GCC_FALSE_BOUNDS_END

std::optional<std::string> repeated_status_key(std::string_view reply_body) {
    // An unreadable body also gives an empty result, so empty means that no repeat was found, not
    // that the body is well formed.
    JsonTreeResult tree = parse_json_tree(reply_body);
    if (!tree.value || tree.value->kind != JsonNode::Kind::Object) return std::nullopt;
    for (const auto& member : tree.value->members) {
        if (member.key != "data" || member.value.kind != JsonNode::Kind::Object) continue;
        const auto& fields = member.value.members;
        // Comparing all pairs covers unknown keys as well as the four known ones, but only at the
        // top level of data.
        for (std::size_t i = 0; i < fields.size(); ++i)
            for (std::size_t j = i + 1; j < fields.size(); ++j)
                if (fields[i].key == fields[j].key)
                    return "duplicate field `" + fields[i].key + "` in struct ServiceStatusData";
    }
    return std::nullopt;
}

// These key names must match the ones parse_service_status_data looks up. Serialization later
// sorts them to elevated, enginePresent, protocolVersion, serviceVersion.
nlohmann::ordered_json status_reply_data(const ServiceStatusData& status) {
    return nlohmann::ordered_json{{"protocolVersion", status.protocol_version},
                          {"serviceVersion", status.service_version},
                          {"enginePresent", status.engine_present},
                          {"elevated", status.elevated}};
}

IpcResponse error_reply(std::string code, std::string message) {
    return reply::Err{std::move(code), std::move(message)};
}

// The library reads an inner pair that starts with a string as an object member, so the data is
// {"ok":true} and not an array.
IpcResponse ok_true_reply() { return reply::Ok{nlohmann::ordered_json{{"ok", true}}}; }

}  // namespace vorlent::ipc

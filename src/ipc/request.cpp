/*
 * Writes a request as a one-line JSON object with its operation name under "op", and reads such
 * text back into the request variant. For writing, the visitor picks the overload for the held
 * alternative and chains its fields onto a small text builder. For reading, the body is parsed, op
 * is looked up in the name list to get an index, and that index selects which fields to read from
 * the remaining members. The order of the variant's alternatives, the name list and the switch
 * cases must therefore agree. Field faults travel as exceptions inside and leave as a fault text.
 */
#include "ipc/request.h"

#include "ipc/json_tree.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace vorlent::ipc {

namespace {

// Quotes and escapes the text. Malformed UTF-8 is replaced by U+FFFD instead of throwing, so such
// a request can still be written, but it reads back with different text.
std::string json_string(std::string_view text) {
    return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/false,
                                                   nlohmann::ordered_json::error_handler_t::replace);
}

template <std::size_t... I>
std::vector<std::string_view> collect_names(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, IpcRequest>::name...};
}

// ---- Writing ---------------------------------------------------------------------------

class RequestWriter {
public:
    // Leaves the object open: fields are appended after op and finish closes it. The order of the
    // chained calls is the order of the keys in the text.
    explicit RequestWriter(std::string_view op) { out_ = "{\"op\":" + json_string(op); }
    RequestWriter& text(std::string_view key, std::string_view value) {
        begin(key);
        out_ += json_string(value);
        return *this;
    }
    RequestWriter& flag(std::string_view key, bool value) {
        begin(key);
        out_ += value ? "true" : "false";
        return *this;
    }
    // An empty list still writes its key with [], which matters because the reader treats args as
    // required.
    RequestWriter& texts(std::string_view key, const std::vector<std::string>& values) {
        begin(key);
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out_ += ',';
            out_ += json_string(values[i]);
        }
        out_ += ']';
        return *this;
    }
    // std::map iterates in name order, so equal maps produce the same text. An empty map is
    // written as {}.
    RequestWriter& env(const std::map<std::string, std::string>& pairs) {
        begin("env");
        out_ += '{';
        bool first = true;
        for (const auto& [name, value] : pairs) {
            if (!first) out_ += ',';
            first = false;
            out_ += json_string(name) + ':' + json_string(value);
        }
        out_ += '}';
        return *this;
    }
    RequestWriter& keys(const std::vector<RegistryKeyIpc>& keys) {
        begin("keys");
        out_ += '[';
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i) out_ += ',';
            // Each element is already a complete JSON object, so it is appended as it stands;
            // json_string would turn it into a quoted string.
            out_ += serialize_registry_key_ipc(keys[i]);
        }
        out_ += ']';
        return *this;
    }
    // Moves the buffer out, so it has to be the last call on a writer.
    std::string finish() { return std::move(out_) + "}"; }

private:
    // The leading comma needs no first-field test because the constructor has already written op.
    // A text field "letter" with value "C" appends ,"letter":"C".
    void begin(std::string_view key) { out_ += ',' + json_string(key) + ':'; }
    std::string out_;
};

// One overload for each operation; std::visit does not compile if an alternative has none. The
// keys written here must be the ones the matching case in read_fields asks for.
struct Serializer {
    std::string operator()(const ops::Ping& r) const { return RequestWriter(r.name).finish(); }
    std::string operator()(const ops::Status& r) const { return RequestWriter(r.name).finish(); }
    std::string operator()(const ops::RunEngine& r) const {
        return RequestWriter(r.name).texts("args", r.args).env(r.env).finish();
    }
    std::string operator()(const ops::RunEngineStream& r) const {
        return RequestWriter(r.name).texts("args", r.args).env(r.env).finish();
    }
    std::string operator()(const ops::CancelEngine& r) const { return RequestWriter(r.name).finish(); }
    std::string operator()(const ops::DiskOptimize& r) const {
        return RequestWriter(r.name).text("letter", r.letter).text("mode", r.mode).finish();
    }
    std::string operator()(const ops::CreateRestorePoint& r) const {
        return RequestWriter(r.name).text("description", r.description).finish();
    }
    std::string operator()(const ops::RemoveRegistryKey& r) const {
        return RequestWriter(r.name).text("hive", r.hive).text("subkey", r.subkey).finish();
    }
    std::string operator()(const ops::RemoveRegistryKeys& r) const { return RequestWriter(r.name).keys(r.keys).finish(); }
    std::string operator()(const ops::StartWinService& r) const {
        // r.name is the operation's own name, so the Windows service is held in service_name and
        // goes out under the key "name".
        return RequestWriter(r.name).text("name", r.service_name).finish();
    }
    std::string operator()(const ops::StopWinService& r) const {
        return RequestWriter(r.name).text("name", r.service_name).finish();
    }
    std::string operator()(const ops::RunSystemTask& r) const {
        return RequestWriter(r.name).text("task_id", r.task_id).finish();
    }
    std::string operator()(const ops::CancelSystemTask& r) const { return RequestWriter(r.name).finish(); }
    std::string operator()(const ops::SetLaunchAtStartup& r) const {
        return RequestWriter(r.name).flag("enabled", r.enabled).text("exe_path", r.exe_path).text("user_name", r.user_name).finish();
    }
    std::string operator()(const ops::SetShellExtBlocked& r) const {
        return RequestWriter(r.name).text("clsid", r.clsid).flag("blocked", r.blocked).finish();
    }
    std::string operator()(const ops::SetContextMenuVerb& r) const {
        return RequestWriter(r.name).text("hive", r.hive).text("key_path", r.key_path).flag("enabled", r.enabled).finish();
    }
    std::string operator()(const ops::EnablePnpDevice& r) const {
        return RequestWriter(r.name).text("instance_id", r.instance_id).finish();
    }
    std::string operator()(const ops::RemovePnpDevice& r) const {
        return RequestWriter(r.name).text("instance_id", r.instance_id).finish();
    }
};

// ---- Reading ---------------------------------------------------------------------------

struct ReadFault {
    // Thrown while fields are read and caught in deserialize_ipc_request, which lets the readers
    // be nested in one expression without checking each result.
    std::string reason;
};

using Members = std::vector<JsonMember>;

std::string invalid_type(const JsonNode& found, std::string_view expected) {
    return "invalid type: " + describe_json_type(found) + ", expected " + std::string(expected);
}

// The fields of one operation: each name is looked up once among the members set aside.
class FieldReader {
public:
    // Each slot starts null and is filled by the member of that name; members without a slot are
    // ignored. Repeats are found here, before any field is read, so two "letter" members are
    // reported as a duplicate even when "mode" is missing.
    FieldReader(const Members& members, std::initializer_list<std::string_view> fields) : members_(members) {
        for (auto field : fields) fields_.push_back({field, nullptr});
        for (const auto& [key, value] : members_) {
            for (auto& slot : fields_) {
                if (slot.name != key) continue;
                if (slot.value) throw ReadFault{"duplicate field `" + key + "`"};
                slot.value = &value;
            }
        }
    }

    std::string text(std::string_view field) const {
        const JsonNode& node = required(field);
        if (node.kind != JsonNode::Kind::String) throw ReadFault{invalid_type(node, "a string")};
        return node.text;
    }
    // Nothing is converted: the string "true" and the number 1 are both refused.
    bool flag(std::string_view field) const {
        const JsonNode& node = required(field);
        if (node.kind != JsonNode::Kind::Boolean) throw ReadFault{invalid_type(node, "a boolean")};
        return node.boolean;
    }
    // An empty array is accepted, while a single element that is not a string refuses the whole
    // list.
    std::vector<std::string> texts(std::string_view field) const {
        const JsonNode& node = required(field);
        if (node.kind != JsonNode::Kind::Array) throw ReadFault{invalid_type(node, "a sequence")};
        std::vector<std::string> out;
        out.reserve(node.items.size());
        for (const auto& item : node.items) {
            if (item.kind != JsonNode::Kind::String) throw ReadFault{invalid_type(item, "a string")};
            out.push_back(item.text);
        }
        return out;
    }
    std::map<std::string, std::string> env() const {
        // Uses find instead of required, so an absent env means an empty map. An explicit null is
        // present and is refused as not being a map.
        const JsonNode* node = find("env");
        std::map<std::string, std::string> out;
        if (!node) return out;
        if (node->kind != JsonNode::Kind::Object) throw ReadFault{invalid_type(*node, "a map")};
        for (const auto& [name, value] : node->members) {
            if (value.kind != JsonNode::Kind::String) throw ReadFault{invalid_type(value, "a string")};
            out[name] = value.text;  // a repeated name keeps its last value
        }
        return out;
    }
    std::vector<RegistryKeyIpc> keys() const {
        const JsonNode& node = required("keys");
        if (node.kind != JsonNode::Kind::Array) throw ReadFault{invalid_type(node, "a sequence")};
        std::vector<RegistryKeyIpc> out;
        out.reserve(node.items.size());
        for (const auto& item : node.items) {
            if (item.kind != JsonNode::Kind::Object) throw ReadFault{invalid_type(item, "struct RegistryKeyIpc")};
            // A nested reader applies the same missing, duplicate and type rules inside each
            // element. One bad element refuses the whole request.
            FieldReader element(item.members, {"hive", "subkey"});
            out.push_back({element.text("hive"), element.text("subkey")});
        }
        return out;
    }

private:
    struct Slot {
        std::string_view name;
        const JsonNode* value;
    };
    // Also gives null for a name that was not passed to the constructor, so every field read later
    // must be in that list, or required reports it as missing.
    const JsonNode* find(std::string_view field) const {
        for (const auto& slot : fields_)
            if (slot.name == field) return slot.value;
        return nullptr;
    }
    const JsonNode& required(std::string_view field) const {
        const JsonNode* node = find(field);
        if (!node) throw ReadFault{"missing field `" + std::string(field) + "`"};
        return *node;
    }

    // Held by reference, and the slots point into it, so the member list must outlive the reader.
    const Members& members_;
    std::vector<Slot> fields_;
};

// The case numbers are positions in IpcRequest. Reordering the alternatives means renumbering the
// cases too, because a mismatch still compiles and would read one operation as another. Operations
// without fields do not look at rest, so extra members pass unnoticed there.
IpcRequest read_fields(std::size_t index, const Members& rest) {
    switch (index) {
    case 0: return ops::Ping{};
    case 1: return ops::Status{};
    case 2: {
        FieldReader f(rest, {"args", "env"});
        return ops::RunEngine{f.texts("args"), f.env()};
    }
    case 3: {
        FieldReader f(rest, {"args", "env"});
        return ops::RunEngineStream{f.texts("args"), f.env()};
    }
    case 4: return ops::CancelEngine{};
    case 5: {
        FieldReader f(rest, {"letter", "mode"});
        // Braced initializers are evaluated left to right, so when both fields are missing the
        // fault names letter.
        return ops::DiskOptimize{f.text("letter"), f.text("mode")};
    }
    case 6: {
        FieldReader f(rest, {"description"});
        return ops::CreateRestorePoint{f.text("description")};
    }
    case 7: {
        FieldReader f(rest, {"hive", "subkey"});
        return ops::RemoveRegistryKey{f.text("hive"), f.text("subkey")};
    }
    case 8: {
        FieldReader f(rest, {"keys"});
        return ops::RemoveRegistryKeys{f.keys()};
    }
    case 9: {
        FieldReader f(rest, {"name"});
        return ops::StartWinService{f.text("name")};
    }
    case 10: {
        FieldReader f(rest, {"name"});
        return ops::StopWinService{f.text("name")};
    }
    case 11: {
        FieldReader f(rest, {"task_id"});
        return ops::RunSystemTask{f.text("task_id")};
    }
    case 12: return ops::CancelSystemTask{};
    case 13: {
        FieldReader f(rest, {"enabled", "exe_path", "user_name"});
        return ops::SetLaunchAtStartup{f.flag("enabled"), f.text("exe_path"), f.text("user_name")};
    }
    case 14: {
        FieldReader f(rest, {"clsid", "blocked"});
        return ops::SetShellExtBlocked{f.text("clsid"), f.flag("blocked")};
    }
    case 15: {
        FieldReader f(rest, {"hive", "key_path", "enabled"});
        return ops::SetContextMenuVerb{f.text("hive"), f.text("key_path"), f.flag("enabled")};
    }
    case 16: {
        FieldReader f(rest, {"instance_id"});
        return ops::EnablePnpDevice{f.text("instance_id")};
    }
    // Index 17 lands here, and default gives every path a return. A new operation needs a case of
    // its own, or its index would be read as this one.
    default: {
        FieldReader f(rest, {"instance_id"});
        return ops::RemovePnpDevice{f.text("instance_id")};
    }
    }
}

// Lists every accepted name in variant order, in the form: unknown variant `x`, expected one of
// `a`, `b`.
std::string unknown_variant(std::string_view sent) {
    std::string expected = "one of ";
    const auto& names = operation_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) expected += ", ";
        expected += '`';
        expected += names[i];
        expected += '`';
    }
    return "unknown variant `" + std::string(sent) + "`, expected " + expected;
}

}  // namespace

const std::vector<std::string_view>& operation_names() {
    // Built once on the first call, with initialization guarded by the language against concurrent
    // callers. The returned reference stays valid until the program's static objects are
    // destroyed.
    static const std::vector<std::string_view> names = collect_names(std::make_index_sequence<operation_count>{});
    return names;
}

// Works because index() and the name list count the alternatives in the same order.
std::string_view operation_name(const IpcRequest& request) { return operation_names()[request.index()]; }

std::string serialize_registry_key_ipc(const RegistryKeyIpc& key) {
    return "{\"hive\":" + json_string(key.hive) + ",\"subkey\":" + json_string(key.subkey) + "}";
}

std::string serialize_ipc_request(const IpcRequest& request) { return std::visit(Serializer{}, request); }

// Faults surface in stages: JSON syntax, then the root's kind, then op, then the operation's
// fields.
RequestRead deserialize_ipc_request(std::string_view body) {
    JsonTreeResult tree = parse_json_tree(body);
    if (!tree.value) return {std::nullopt, tree.error};
    const JsonNode& root = *tree.value;
    if (root.kind != JsonNode::Kind::Object)
        return {std::nullopt, invalid_type(root, "internally tagged enum IpcRequest")};

    std::optional<std::size_t> op_index;
    // The other members are set aside because op may stand anywhere in the object, and their
    // meaning is unknown until it has been found.
    Members rest;
    bool op_seen = false;
    for (const auto& [key, value] : root.members) {
        if (key != "op") {
            rest.push_back(JsonMember{key, value});
            continue;
        }
        // A second op is refused even when it repeats the same name. An unknown first op returns
        // before a second one is reached.
        if (op_seen) return {std::nullopt, "duplicate field `op`"};
        op_seen = true;
        if (value.kind != JsonNode::Kind::String) return {std::nullopt, invalid_type(value, "variant identifier")};
        const auto& names = operation_names();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == value.text) op_index = i;
        if (!op_index) return {std::nullopt, unknown_variant(value.text)};
    }
    // Past this point op_index holds a value, since an op with an unknown name has already
    // returned from the loop.
    if (!op_seen) return {std::nullopt, "missing field `op`"};
    // Only ReadFault becomes a fault text; other exceptions, such as a failed allocation, pass on
    // to the caller.
    try {
        return {read_fields(*op_index, rest), {}};
    } catch (const ReadFault& fault) {
        return {std::nullopt, fault.reason};
    }
}

}  // namespace vorlent::ipc

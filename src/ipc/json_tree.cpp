/*
 * Builds a tree of nodes from JSON text through the library's SAX callbacks, and turns such a tree
 * back into the library's value or into words that describe it. Containers still open lie on a
 * stack; a finished value is added to the one on top, and a value finished with the stack empty is
 * the result. A callback that returns false ends the parse, and the first error is kept.
 */
#include "ipc/json_tree.h"

#include <sstream>

namespace vorlent::ipc {

namespace {

class TreeBuilder : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() override { return add(JsonNode{}); }
    bool boolean(bool value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::Boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    // The library reports whole numbers below zero here and the others through number_unsigned, so
    // -5 is Integer and 5 is Unsigned.
    bool number_integer(number_integer_t value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::Integer;
        node.integer = value;
        return add(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::Unsigned;
        node.unsigned_integer = value;
        return add(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        JsonNode node;
        node.kind = JsonNode::Kind::Float;
        node.floating = value;
        return add(std::move(node));
    }
    bool string(string_t& value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::String;
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
    // A key arrives before its value and waits at the level of the innermost open object until
    // add() takes it.
    bool key(string_t& value) override {
        pending_keys_.back() = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string message = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its position text.
        if (auto tag_end = message.find("] "); !message.empty() && message.front() == '[' && tag_end != std::string::npos)
            message.erase(0, tag_end + 2);
        return fail(std::move(message));
    }

    std::optional<JsonNode> result;
    std::string error;

private:
    bool open(JsonNode::Kind kind) {
        // Arrays and objects count towards the depth, plain values do not: with a limit of 2,
        // [[1]] passes and [[[1]]] fails at the third bracket.
        if (stack_.size() + 1 > max_depth_) return fail("recursion limit exceeded");
        JsonNode node;
        node.kind = kind;
        stack_.push_back(std::move(node));
        // Arrays get an empty key they do not use, which keeps both stacks the same height.
        pending_keys_.emplace_back();
        return true;
    }
    bool close() {
        // The container leaves both stacks before it is added, so add() finds its parent, and the
        // parent's waiting key, on top.
        JsonNode done = std::move(stack_.back());
        stack_.pop_back();
        pending_keys_.pop_back();
        return add(std::move(done));
    }
    bool add(JsonNode node) {
        if (stack_.empty()) {
            result = std::move(node);
            return true;
        }
        // Members are appended without a look at earlier ones, so {"a":1,"a":2} gives two members.
        JsonNode& parent = stack_.back();
        if (parent.kind == JsonNode::Kind::Array)
            parent.items.push_back(std::move(node));
        else
            parent.members.push_back(JsonMember{std::move(pending_keys_.back()), std::move(node)});
        return true;
    }
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    std::size_t max_depth_;
    std::vector<JsonNode> stack_;
    std::vector<std::string> pending_keys_;
};

}  // namespace

JsonTreeResult parse_json_tree(std::string_view text, std::size_t max_depth) {
    TreeBuilder builder(max_depth);
    bool ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder, nlohmann::ordered_json::input_format_t::json,
                                        /*strict=*/true);
    // A result can be set and the parse still fail: in the text 1 2 the first number is complete
    // before strict mode rejects the rest.
    if (!ok || !builder.result) {
        return {std::nullopt, builder.error.empty() ? std::string("invalid JSON") : builder.error};
    }
    return {std::move(builder.result), {}};
}

nlohmann::ordered_json to_json(const JsonNode& node) {
    switch (node.kind) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Boolean: return node.boolean;
    case JsonNode::Kind::Integer: return node.integer;
    case JsonNode::Kind::Unsigned: return node.unsigned_integer;
    case JsonNode::Kind::Float: return node.floating;
    case JsonNode::Kind::String: return node.text;
    case JsonNode::Kind::Array: {
        // Started as an array, since a default value is null and an empty list would come out as
        // null.
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& item : node.items) array.push_back(to_json(item));
        return array;
    }
    case JsonNode::Kind::Object: {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        // Assignment by key lets the last of repeated keys win, in the place of the first: two
        // members a, 1 and 2, become {"a":2}.
        for (const auto& [key, value] : node.members) object[key] = to_json(value);
        return object;
    }
    }
    return nullptr;
}

std::string describe_json_type(const JsonNode& node) {
    std::ostringstream out;
    switch (node.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case JsonNode::Kind::Integer: out << "integer `" << node.integer << "`"; return out.str();
    case JsonNode::Kind::Unsigned: out << "integer `" << node.unsigned_integer << "`"; return out.str();
    case JsonNode::Kind::Float: out << "floating point `" << node.floating << "`"; return out.str();
    // dump() adds the quotes and escapes; with replace, bytes that are not valid UTF-8 become the
    // replacement character instead of throwing.
    case JsonNode::Kind::String: return "string " + nlohmann::ordered_json(node.text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
    }
    return "value";
}

}  // namespace vorlent::ipc

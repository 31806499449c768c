/*
 * Turns JSON text into typed records in two passes and turns records back into JSON. Parser first
 * builds a complete Node tree, and Reader then walks that tree with a table of fields per record,
 * storing values through small callbacks. Both passes report errors as byte offsets into the same
 * text, which become a line and column only when a RecordError is thrown. The read functions only
 * decode: a record with ok=false comes back like any other, so the caller has to look at ok and
 * error. The remaining functions build the compact engine form, the page's reply entries and the
 * merge of two scans.
 */
#include "cleaning/engine_records.h"

#include <charconv>
#include <functional>
#include <limits>

namespace vorlent::cleaning {

using nlohmann::ordered_json;

namespace {

// ---- A JSON tree that keeps what a strict record reader needs and nlohmann drops:
// repeated keys, the number's own spelling, and where each value ends.

struct Node {
    // Decides which of the fields below carry meaning; the others keep their defaults. Null is the
    // starting kind.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    // Numbers stay as text because the target width is known only when a field is read; converting
    // to double here would round large 64-bit integers.
    std::string text;  // string value, or the number as written
    std::vector<Node> items;
    // A plain list instead of a map, so repeated keys survive in document order and Reader::record
    // can reject them.
    std::vector<std::pair<std::string, Node>> members;
    // Runs parallel to members: entry m belongs to members[m], so both must be appended once per
    // member.
    std::vector<std::size_t> key_ends;  // offset just after each member's key
    // Lets Reader place a type error just after the offending value, long after parsing has moved
    // on.
    std::size_t end = 0;                // offset just after the value
};

// Recursive descent over one shared cursor, pos_. Each parse method starts with the cursor on the
// first character of its construct and leaves it just past the last one; failures leave by
// exception, so no caller checks a result. The text is only viewed and must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Node document() {
        skip_ws();
        Node root = value();
        skip_ws();
        if (pos_ < text_.size()) fail("trailing characters", pos_ + 1);
        return root;
    }

    // Callers pass pos_ + 1 when the cursor is still on the bad character and plain pos_ when it
    // has already been read, so either way the column counts from 1 and includes that character.
    [[noreturn]] void fail(std::string_view message, std::size_t offset) const { throw_at(text_, message, offset); }

    // Derives the position by counting the characters before offset, so a newline resets the
    // column to 0. Columns count bytes, not code points. Static, so that Reader can report in the
    // same form without a parser.
    [[noreturn]] static void throw_at(std::string_view text, std::string_view message, std::size_t offset) {
        std::size_t line = 1, column = 0;
        for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        throw RecordError(std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column));
    }

private:
    void skip_ws() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Moves the cursor only on a full match, which lets value() try one word after another from
    // the same place. It doesn't look at what follows: "truex" matches here and fails later on the
    // x.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Picks the rule from the first character alone and recurses through object() and array() for
    // nested values.
    Node value() {
        if (pos_ >= text_.size()) fail("EOF while parsing a value", pos_);
        Node node;
        const char c = text_[pos_];
        if (c == '{') {
            object(node);
        } else if (c == '[') {
            array(node);
        } else if (c == '"') {
            node.kind = Node::Kind::String;
            node.text = string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            node.kind = Node::Kind::Number;
            node.text = number();
        } else if (literal("true")) {
            node.kind = Node::Kind::Bool;
            node.boolean = true;
        } else if (literal("false")) {
            node.kind = Node::Kind::Bool;
        } else if (literal("null")) {
            node.kind = Node::Kind::Null;
        } else {
            fail("expected value", pos_ + 1);
        }
        // Set after the branch has consumed the value, so it covers closing quotes and brackets
        // too.
        node.end = pos_;
        return node;
    }

    // The empty object is handled before the loop, because the loop insists on a key. That is also
    // why a trailing comma fails: in {"a":1,} the closing brace is met where a key must start.
    void object(Node& node) {
        node.kind = Node::Kind::Object;
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return;
        }
        for (;;) {
            skip_ws();
            if (pos_ >= text_.size()) fail("EOF while parsing an object", pos_);
            if (text_[pos_] != '"') fail("key must be a string", pos_ + 1);
            std::string key = string();
            // Recorded before the colon is skipped, so a duplicate-field error points at the end
            // of the repeated key and not at its value.
            node.key_ends.push_back(pos_);
            skip_ws();
            if (pos_ >= text_.size()) fail("EOF while parsing an object", pos_);
            if (text_[pos_] != ':') fail("expected `:`", pos_ + 1);
            ++pos_;
            skip_ws();
            node.members.emplace_back(std::move(key), value());
            skip_ws();
            if (pos_ >= text_.size()) fail("EOF while parsing an object", pos_);
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] == '}') {
                ++pos_;
                return;
            }
            fail("expected `,` or `}`", pos_ + 1);
        }
    }

    // Same shape as object(). After a comma a value is mandatory, so "[1,]" fails with "expected
    // value" at column 4.
    void array(Node& node) {
        node.kind = Node::Kind::Array;
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            skip_ws();
            node.items.push_back(value());
            skip_ws();
            if (pos_ >= text_.size()) fail("EOF while parsing a list", pos_);
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] == ']') {
                ++pos_;
                return;
            }
            fail("expected `,` or `]`", pos_ + 1);
        }
    }

    // Checks the JSON number grammar and returns the exact spelling without converting it. Range
    // is judged later, by the Reader method that knows the wanted type.
    std::string number() {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') ++pos_;
        // Returns how many digits were consumed, so that an empty fraction or exponent such as
        // "1." or "1e" can be refused.
        const auto digits = [this] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        if (pos_ >= text_.size() || !(text_[pos_] >= '0' && text_[pos_] <= '9')) fail("invalid number", pos_ + 1);
        // A leading zero must stand alone. "01" ends here as the number 0, and the caller then
        // fails on the 1 as an unexpected character.
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            digits();
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) fail("invalid number", pos_ + 1);
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (digits() == 0) fail("invalid number", pos_ + 1);
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // Writes one code point as one to four UTF-8 bytes: a lead byte that encodes the length, then
    // six bits per following byte. U+20AC falls in the three-byte range and gives E2 82 AC.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::uint32_t hex4() {
        if (pos_ + 4 > text_.size()) fail("EOF while parsing a string", text_.size());
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') value |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= static_cast<std::uint32_t>(h - 'A' + 10);
            else fail("invalid escape", pos_);
        }
        return value;
    }

    // Returns the decoded value, starting on the opening quote and ending after the closing one.
    // Bytes outside escapes are copied unchanged, with no check that they form valid UTF-8, which
    // is why compact() has to cope with bad sequences when writing.
    std::string string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("EOF while parsing a string", pos_);
            const char c = text_[pos_++];
            if (c == '"') return out;
            // The cast matters where char is signed: without it, bytes from 0x80 up would compare
            // as negative and every non-ASCII character would be rejected as a control character.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) fail("EOF while parsing a string", pos_);
            const char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        const std::uint32_t low = hex4();
                        if (low >= 0xDC00 && low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            append_utf8(out, 0xFFFD);
                            cp = low;
                        }
                    } else if (cp >= 0xD800 && cp < 0xE000) {
                        // A surrogate with no partner has no UTF-8 form, so the replacement
                        // character takes its place and the record stays readable.
                        cp = 0xFFFD;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail("invalid escape", pos_);
            }
        }
    }

    std::string_view text_;
    // Never passes text_.size(), which keeps the substr calls from throwing out_of_range.
    std::size_t pos_ = 0;
};

// ---- Field readers over the tree, with the wording of a strict deserializer.

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Offsets stored in a Node refer to the text it was parsed from, so a Reader must be built
    // over that same text or the positions are meaningless.
    [[noreturn]] void fail(std::string_view message, std::size_t offset) const { Parser::throw_at(text_, message, offset); }

    // Describes the value actually met, for the first half of a type error. A size given as "12"
    // in quotes reads: invalid type: string "12", expected i64.
    std::string found(const Node& node) const {
        switch (node.kind) {
            case Node::Kind::Null: return "null";
            case Node::Kind::Bool: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
            case Node::Kind::String: return "string \"" + node.text + "\"";
            case Node::Kind::Array: return "sequence";
            case Node::Kind::Object: return "map";
            case Node::Kind::Number: {
                if (is_integer(node)) return "integer `" + node.text + "`";
                return "floating point `" + float_text(node.text) + "`";
            }
        }
        return "value";
    }

    [[noreturn]] void wrong_type(const Node& node, std::string_view expected) const {
        fail("invalid type: " + found(node) + ", expected " + std::string(expected), node.end);
    }

    bool boolean(const Node& node) const {
        if (node.kind != Node::Kind::Bool) wrong_type(node, "a boolean");
        return node.boolean;
    }

    std::string string(const Node& node) const {
        if (node.kind != Node::Kind::String) wrong_type(node, "a string");
        return node.text;
    }

    // Whole numbers from 0 to 2^64-1. Spellings such as 1.0 or 1e3 are type errors even though
    // their value is whole; a negative integer is a value error instead.
    std::uint64_t u64(const Node& node) const {
        if (node.kind != Node::Kind::Number || !is_integer(node)) wrong_type(node, "u64");
        if (node.text.starts_with('-')) fail("invalid value: integer `" + node.text + "`, expected u64", node.end);
        std::uint64_t value = 0;
        // The result needs no check: is_integer has already parsed the same text as an unsigned
        // 64-bit number, and negatives have left above.
        std::from_chars(node.text.data(), node.text.data() + node.text.size(), value);
        return value;
    }

    std::int64_t i64(const Node& node) const {
        if (node.kind != Node::Kind::Number || !is_integer(node)) wrong_type(node, "i64");
        std::int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(node.text.data(), node.text.data() + node.text.size(), value);
        // Still reachable after is_integer, which accepts positive numbers up to 2^64-1.
        // 9223372036854775808 is an integer there but one too large for int64_t.
        if (ec != std::errc()) fail("invalid value: integer `" + node.text + "`, expected i64", node.end);
        return value;
    }

    // Converts the items in order and stops at the first bad one, because element throws. An empty
    // array gives an empty vector; null is a type error, not an empty list.
    template <typename T, typename Element>
    std::vector<T> list(const Node& node, Element element) const {
        if (node.kind != Node::Kind::Array) wrong_type(node, "a sequence");
        std::vector<T> out;
        for (const auto& item : node.items) out.push_back(element(item));
        return out;
    }

    std::vector<std::string> strings(const Node& node) const {
        return list<std::string>(node, [this](const Node& n) { return string(n); });
    }

    // One record field: its key, whether it must be present, and how it is stored.
    struct Field {
        // Compared with the decoded key, exactly and case-sensitively.
        const char* key;
        bool required;
        std::function<void(const Node&)> read;
    };

    // Fills one record from either form. In an object, keys may come in any order and unknown ones
    // are ignored; in an array, item n goes to fields[n], so the order of the table is part of the
    // format. An absent optional field leaves the record's default untouched, but a field that is
    // present must have the right type: an explicit null for a string still fails. The name and
    // array_arity serve only the error texts.
    void record(const Node& node, std::string_view name, std::size_t array_arity, const std::vector<Field>& fields) const {
        if (node.kind == Node::Kind::Object) {
            std::vector<bool> seen(fields.size(), false);
            for (std::size_t m = 0; m < node.members.size(); ++m) {
                const auto& [key, value] = node.members[m];
                for (std::size_t f = 0; f < fields.size(); ++f) {
                    if (key != fields[f].key) continue;
                    // In {"ok":true,"ok":false} the second key ends at column 15, which is where
                    // the error points. Repeats of unknown keys pass unnoticed.
                    if (seen[f]) fail("duplicate field `" + key + "`", node.key_ends[m]);
                    seen[f] = true;
                    fields[f].read(value);
                }
            }
            // Runs after all members have been read, so a wrong type or duplicate is reported
            // ahead of a missing field. With several missing, the first in table order is named.
            for (std::size_t f = 0; f < fields.size(); ++f)
                if (fields[f].required && !seen[f]) fail(std::string("missing field `") + fields[f].key + "`", node.end);
            return;
        }
        if (node.kind == Node::Kind::Array) {
            // Tested before any field is stored. The position is the end of the first surplus
            // item.
            if (node.items.size() > fields.size()) fail("trailing characters", node.items[fields.size()].end);
            for (std::size_t f = 0; f < fields.size(); ++f) {
                if (f < node.items.size()) {
                    fields[f].read(node.items[f]);
                } else if (fields[f].required) {
                    // An array may stop early only if every field left over is optional: [true] is
                    // a valid scan response, while [] fails with "invalid length 0, expected
                    // struct ScanResponse with 4 elements".
                    fail("invalid length " + std::to_string(node.items.size()) + ", expected " + std::string(name) +
                             " with " + std::to_string(array_arity) + " elements",
                         node.end);
                }
            }
            return;
        }
        wrong_type(node, name);
    }

private:
    // Expects a Number node. An integer has no fraction or exponent and fits 64 bits; "-0" counts
    // as floating point because an integer can't keep its sign.
    static bool is_integer(const Node& node) {
        if (node.text.find_first_of(".eE") != std::string::npos || node.text == "-0") return false;
        // Beyond -2^63 … 2^64-1 a number only fits a floating-point value.
        if (node.text.starts_with('-')) {
            std::int64_t v;
            return std::from_chars(node.text.data(), node.text.data() + node.text.size(), v).ec == std::errc();
        }
        std::uint64_t v;
        return std::from_chars(node.text.data(), node.text.data() + node.text.size(), v).ec == std::errc();
    }

    // Gives the shortest text that reads back as the same double, so error messages show 2.50 as
    // 2.5 and 1e3 as 1000.0.
    static std::string float_text(const std::string& raw) {
        const double value = std::strtod(raw.c_str(), nullptr);
        char buffer[64];
        auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        std::string out(buffer, ptr);
        // Adds the fraction that marks the value as floating point. The n in the set catches
        // "inf", which strtod returns for something like 1e999.
        if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
        return out;
    }

    std::string_view text_;
};

using Field = Reader::Field;

// The callbacks capture the local item by reference, which is sound because record() runs them all
// before it returns. Moving a row changes which array position it reads. size_bytes is signed
// here, unlike the unsigned totals.
SidecarItem read_item(const Reader& r, const Node& node) {
    SidecarItem item;
    r.record(node, "struct SidecarItem", 7,
             {{"id", true, [&](const Node& n) { item.id = r.string(n); }},
              {"cleaner", true, [&](const Node& n) { item.cleaner = r.string(n); }},
              {"cleaner_name", true, [&](const Node& n) { item.cleaner_name = r.string(n); }},
              {"option", true, [&](const Node& n) { item.option = r.string(n); }},
              {"option_name", true, [&](const Node& n) { item.option_name = r.string(n); }},
              {"size_bytes", true, [&](const Node& n) { item.size_bytes = r.i64(n); }},
              {"description", false, [&](const Node& n) { item.description = r.string(n); }}});
    return item;
}

SidecarCleanerOption read_cleaner_option(const Reader& r, const Node& node) {
    SidecarCleanerOption option;
    r.record(node, "struct SidecarCleanerOption", 2,
             {{"id", true, [&](const Node& n) { option.id = r.string(n); }},
              {"name", true, [&](const Node& n) { option.name = r.string(n); }}});
    return option;
}

// A null description and an absent one both end as an empty optional; cleaner_entries() later
// turns that into an empty string.
SidecarCleaner read_cleaner(const Reader& r, const Node& node) {
    SidecarCleaner cleaner;
    // In the array form the description has no default (it may still be null).
    const bool array_form = node.kind == Node::Kind::Array;
    r.record(node, "struct SidecarCleaner", 4,
             {{"id", true, [&](const Node& n) { cleaner.id = r.string(n); }},
              {"name", true, [&](const Node& n) { cleaner.name = r.string(n); }},
              {"description", array_form,
               [&](const Node& n) {
                   if (n.kind == Node::Kind::Null)
                       cleaner.description.reset();
                   else
                       cleaner.description = r.string(n);
               }},
              {"options", true, [&](const Node& n) {
                   cleaner.options = r.list<SidecarCleanerOption>(n, [&](const Node& o) { return read_cleaner_option(r, o); });
               }}});
    return cleaner;
}

// Parses the whole text before reading any field, so a syntax error near the end wins over a wrong
// type near the start. The tree lives only for this call, so fill must copy what it keeps.
template <typename Fill>
void read_document(std::string_view text, Fill fill) {
    Parser parser(text);
    const Node root = parser.document();
    Reader reader(text);
    fill(reader, root);
}

// Starts from an explicit array so that an empty vector is written as [] and not as null, which
// list() would refuse on reading back.
ordered_json strings_json(const std::vector<std::string>& texts) {
    ordered_json out = ordered_json::array();
    for (const auto& t : texts) out.push_back(t);
    return out;
}

// One line with no indentation, non-ASCII text left as it is. The replace handler swaps invalid
// UTF-8 for U+FFFD; the default handler would throw and lose the whole record over one bad name.
std::string compact(const ordered_json& value) { return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

}  // namespace

// Only ok is required, so a bare {"ok":false} reads as a failure with no text, a zero total and no
// items. total_bytes is taken as given and not checked against the items.
ScanResponse read_scan_response(std::string_view text) {
    ScanResponse record;
    read_document(text, [&](const Reader& r, const Node& root) {
        r.record(root, "struct ScanResponse", 4,
                 {{"ok", true, [&](const Node& n) { record.ok = r.boolean(n); }},
                  {"error", false, [&](const Node& n) { record.error = r.string(n); }},
                  {"total_bytes", false, [&](const Node& n) { record.total_bytes = r.u64(n); }},
                  {"items", false, [&](const Node& n) {
                       record.items = r.list<SidecarItem>(n, [&](const Node& i) { return read_item(r, i); });
                   }}});
    });
    return record;
}

CleanResponse read_clean_response(std::string_view text) {
    CleanResponse record;
    read_document(text, [&](const Reader& r, const Node& root) {
        r.record(root, "struct CleanResponse", 4,
                 {{"ok", true, [&](const Node& n) { record.ok = r.boolean(n); }},
                  {"error", false, [&](const Node& n) { record.error = r.string(n); }},
                  {"bytes_cleaned", false, [&](const Node& n) { record.bytes_cleaned = r.u64(n); }},
                  {"errors", false, [&](const Node& n) { record.errors = r.strings(n); }}});
    });
    return record;
}

CleanersListResponse read_cleaners_list_response(std::string_view text) {
    CleanersListResponse record;
    read_document(text, [&](const Reader& r, const Node& root) {
        r.record(root, "struct CleanersListResponse", 3,
                 {{"ok", true, [&](const Node& n) { record.ok = r.boolean(n); }},
                  {"error", false, [&](const Node& n) { record.error = r.string(n); }},
                  {"cleaners", false, [&](const Node& n) {
                       record.cleaners = r.list<SidecarCleaner>(n, [&](const Node& c) { return read_cleaner(r, c); });
                   }}});
    });
    return record;
}

// Each entry is a nested record that follows the same two forms, so {"id":"a","size_bytes":5} and
// ["a",5] read alike. One bad entry fails the whole response.
ScanSizeResponse read_scan_size_response(std::string_view text) {
    ScanSizeResponse record;
    read_document(text, [&](const Reader& r, const Node& root) {
        r.record(root, "struct ScanSizeResponse", 3,
                 {{"ok", true, [&](const Node& n) { record.ok = r.boolean(n); }},
                  {"error", false, [&](const Node& n) { record.error = r.string(n); }},
                  {"sizes", false, [&](const Node& n) {
                       record.sizes = r.list<ScanSizeItem>(n, [&](const Node& s) {
                           ScanSizeItem item;
                           r.record(s, "struct ScanSizeItem", 2,
                                    {{"id", true, [&](const Node& v) { item.id = r.string(v); }},
                                     {"size_bytes", true, [&](const Node& v) { item.size_bytes = r.i64(v); }}});
                           return item;
                       });
                   }}});
    });
    return record;
}

RunningCheckResponse read_running_check_response(std::string_view text) {
    RunningCheckResponse record;
    read_document(text, [&](const Reader& r, const Node& root) {
        r.record(root, "struct RunningCheckResponse", 3,
                 {{"ok", true, [&](const Node& n) { record.ok = r.boolean(n); }},
                  {"error", false, [&](const Node& n) { record.error = r.string(n); }},
                  {"running", false, [&](const Node& n) {
                       record.running = r.list<RunningAppSidecar>(n, [&](const Node& s) {
                           RunningAppSidecar app;
                           r.record(s, "struct RunningAppSidecar", 2,
                                    {{"id", true, [&](const Node& v) { app.id = r.string(v); }},
                                     {"name", true, [&](const Node& v) { app.name = r.string(v); }}});
                           return app;
                       });
                   }}});
    });
    return record;
}

// These keys mix styles: bytesMoved is camelCase at both levels, and bytes_moved would be ignored
// as unknown, leaving 0. The top-level ok and the ok of each result are read independently;
// nothing here reconciles them.
MigrateResult read_migrate_result(std::string_view text) {
    MigrateResult record;
    read_document(text, [&](const Reader& r, const Node& root) {
        r.record(root, "struct MigrateResult", 4,
                 {{"ok", true, [&](const Node& n) { record.ok = r.boolean(n); }},
                  {"bytesMoved", false, [&](const Node& n) { record.bytes_moved = r.u64(n); }},
                  {"errors", false, [&](const Node& n) { record.errors = r.strings(n); }},
                  {"results", false, [&](const Node& n) {
                       record.results = r.list<MigrateItemResult>(n, [&](const Node& s) {
                           MigrateItemResult item;
                           r.record(s, "struct MigrateItemResult", 6,
                                    {{"src", true, [&](const Node& v) { item.src = r.string(v); }},
                                     {"dst", true, [&](const Node& v) { item.dst = r.string(v); }},
                                     {"ok", true, [&](const Node& v) { item.ok = r.boolean(v); }},
                                     {"error", false, [&](const Node& v) { item.error = r.string(v); }},
                                     {"code", false, [&](const Node& v) { item.code = r.string(v); }},
                                     {"bytesMoved", false, [&](const Node& v) { item.bytes_moved = r.u64(v); }}});
                           return item;
                       });
                   }}});
    });
    return record;
}

// Uses the same keys and order as read_scan_response(), so the output can be read back by it.
// Empty strings and zero totals are written too.
std::string write_scan_response(const ScanResponse& record) {
    ordered_json items = ordered_json::array();
    for (const auto& i : record.items)
        items.push_back(ordered_json{{"id", i.id},
                                     {"cleaner", i.cleaner},
                                     {"cleaner_name", i.cleaner_name},
                                     {"option", i.option},
                                     {"option_name", i.option_name},
                                     {"size_bytes", i.size_bytes},
                                     {"description", i.description}});
    return compact(ordered_json{{"ok", record.ok}, {"error", record.error}, {"total_bytes", record.total_bytes}, {"items", items}});
}

std::string write_clean_response(const CleanResponse& record) {
    return compact(ordered_json{{"ok", record.ok},
                                {"error", record.error},
                                {"bytes_cleaned", record.bytes_cleaned},
                                {"errors", strings_json(record.errors)}});
}

std::string write_migrate_result(const MigrateResult& record) {
    ordered_json results = ordered_json::array();
    for (const auto& r : record.results)
        results.push_back(ordered_json{{"src", r.src}, {"dst", r.dst}, {"ok", r.ok}, {"error", r.error}, {"code", r.code},
                                       {"bytesMoved", r.bytes_moved}});
    return compact(ordered_json{{"ok", record.ok}, {"bytesMoved", record.bytes_moved}, {"errors", strings_json(record.errors)},
                                {"results", results}});
}

// The page gets one label built from both names, so "Browser" and "Cache" become "Browser -
// Cache". The separate cleaner and option fields are left out; id is what still identifies the
// entry.
ordered_json scan_cleaner_entry(const SidecarItem& item) {
    return ordered_json{{"id", item.id},
                        {"name", item.cleaner_name + " - " + item.option_name},
                        {"description", item.description},
                        {"sizeBytes", item.size_bytes}};
}

// Keeps the order of cleaners and options. A cleaner without options still gets an empty array,
// and a missing description becomes "", so the page sees the same types in every entry.
ordered_json cleaner_entries(const std::vector<SidecarCleaner>& cleaners) {
    ordered_json out = ordered_json::array();
    for (const auto& c : cleaners) {
        ordered_json options = ordered_json::array();
        for (const auto& o : c.options) options.push_back(ordered_json{{"id", o.id}, {"name", o.name}});
        out.push_back(ordered_json{{"id", c.id}, {"name", c.name}, {"description", c.description.value_or("")}, {"options", options}});
    }
    return out;
}

ordered_json size_entries(const std::vector<ScanSizeItem>& sizes) {
    ordered_json out = ordered_json::array();
    for (const auto& s : sizes) out.push_back(ordered_json{{"id", s.id}, {"sizeBytes", s.size_bytes}});
    return out;
}

ordered_json running_entries(const std::vector<RunningAppSidecar>& running) {
    ordered_json out = ordered_json::array();
    for (const auto& r : running) out.push_back(ordered_json{{"id", r.id}, {"name", r.name}});
    return out;
}

// Appends the user items after the system ones, keeping duplicates. The result has ok=true and an
// empty error whatever the inputs hold, so failures must be dealt with before calling this.
ScanResponse merge_scan_responses(const ScanResponse& system, const ScanResponse& user) {
    ScanResponse merged;
    merged.ok = true;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Caps the sum instead of letting it wrap. Subtracting first avoids the overflow in the test
    // itself: with system at max - 5 and user at 10, max - 5 exceeds max - 10, so the total
    // becomes max and not 4.
    merged.total_bytes = system.total_bytes > max - user.total_bytes ? max : system.total_bytes + user.total_bytes;
    merged.items = system.items;
    merged.items.insert(merged.items.end(), user.items.begin(), user.items.end());
    return merged;
}

}  // namespace vorlent::cleaning

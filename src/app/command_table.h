#pragma once
// The command table: every command the page can invoke is one row (name, mode, body).
// Each subsystem registers its own rows from its own file through a function
// `register_<feature>_commands(CommandTable&)`; the program's wiring (desktop/wiring.cpp)
// calls them all.
//
// A row declares its parameters (JSON arguments by key and type, shared states by name) in
// the order the page's contract gives them; the dispatcher reads them in that order before
// the body runs, so the first bad one rejects the call, whatever order the body reads them
// in. A body reads only what its row declares (anything else is a programming error), takes
// shared states from CommandContext, and returns the JSON answer (null for "nothing") or
// throws CommandFailure with the exact text the call is rejected with.

#include "app/app_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlent::app {

enum class CommandMode {
    Sync,    // runs on the event-loop thread and answers before the dispatcher returns
    Async,   // runs as a task on the runtime; its work goes to the blocking pool
    Inline,  // answered by the dispatcher itself (quick, no arguments)
};

// The failure text of a command body; the call is rejected with what() unchanged.
class CommandFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parameter that could not be read: the framework's invalid-argument or not-registered
// error, naming the key (or state parameter) and the command.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a parameter is read: the JSON types of the dispatcher's table, and shared states.
enum class ParamType {
    Text,
    Boolean,
    U32,
    U64,
    Texts,  // an array of strings
    Any,    // any JSON value, null included
    Array,  // an array whose elements the body checks (records such as RegistryKeyRef)
    OptionalText,
    OptionalBoolean,
    OptionalU64,
    OptionalI64,
    OptionalTexts,
    OptionalArray,
    State,  // a shared state, looked up by type
};
std::string_view param_type_name(ParamType type);

class CommandContext;

// One parameter of a command: a JSON argument by its camelCase key, or a shared state by the
// name its not-registered error uses.
struct CommandParam {
    std::string name;
    ParamType type = ParamType::Text;
    void (*look_up_state)(CommandContext& ctx, std::string_view name) = nullptr;  // for State
};

// Typed reads of a call's JSON arguments by camelCase key, with the dispatcher's rules:
// required types reject a missing key and null; optional ones take both as absent. Made with
// a row's parameters, a read of a key the row does not declare (or declares as another
// type) throws std::logic_error.
class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::ordered_json& payload);
    CommandArgs(std::string_view command, const nlohmann::ordered_json& payload, const std::vector<CommandParam>& declared);

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    // Any JSON value; null passes as null, a missing key is an error.
    nlohmann::ordered_json any(std::string_view key) const;
    // An array that the body converts itself (records such as RegistryKeyRef).
    nlohmann::ordered_json array(std::string_view key) const;

    std::optional<std::string> optional_text(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::optional<std::uint64_t> optional_u64(std::string_view key) const;
    std::optional<std::int64_t> optional_i64(std::string_view key) const;
    std::optional<std::vector<std::string>> optional_texts(std::string_view key) const;
    std::optional<nlohmann::ordered_json> optional_array(std::string_view key) const;

    const std::string& command() const { return command_; }

    // The invalid-argument text; one place builds it.
    [[noreturn]] void reject(std::string_view key, std::string_view reason) const;

private:
    void check_declared(std::string_view key, ParamType type) const;
    const nlohmann::ordered_json* find(std::string_view key) const;
    const nlohmann::ordered_json& required(std::string_view key) const;
    // The value of an optional argument, or null when it is absent.
    const nlohmann::ordered_json* present(std::string_view key) const;

    std::string command_;
    const nlohmann::ordered_json& payload_;
    const std::vector<CommandParam>* declared_ = nullptr;
};

class CommandContext {
public:
    CommandContext(AppHandle& app, std::string_view command) : app_(app), command_(command) {}

    AppHandle& app() const { return app_; }

    // A shared state by type; `param` is the name used in the not-registered error.
    template <typename T>
    T& state(std::string_view param) const {
        if (T* found = app_.states().find<T>()) return *found;
        throw ArgumentError("state not managed for field `" + std::string(param) + "` on command `" + command_ +
                            "`. You must call `.manage()` before using this command");
    }

private:
    AppHandle& app_;
    std::string command_;
};

// Makers of parameter declarations: {param::state<PreferencesState>("state"), param::text("key")}.
namespace param {
inline CommandParam text(std::string key) { return {std::move(key), ParamType::Text}; }
inline CommandParam boolean(std::string key) { return {std::move(key), ParamType::Boolean}; }
inline CommandParam u32(std::string key) { return {std::move(key), ParamType::U32}; }
inline CommandParam u64(std::string key) { return {std::move(key), ParamType::U64}; }
inline CommandParam texts(std::string key) { return {std::move(key), ParamType::Texts}; }
inline CommandParam any(std::string key) { return {std::move(key), ParamType::Any}; }
inline CommandParam array(std::string key) { return {std::move(key), ParamType::Array}; }
inline CommandParam optional_text(std::string key) { return {std::move(key), ParamType::OptionalText}; }
inline CommandParam optional_boolean(std::string key) { return {std::move(key), ParamType::OptionalBoolean}; }
inline CommandParam optional_u64(std::string key) { return {std::move(key), ParamType::OptionalU64}; }
inline CommandParam optional_i64(std::string key) { return {std::move(key), ParamType::OptionalI64}; }
inline CommandParam optional_texts(std::string key) { return {std::move(key), ParamType::OptionalTexts}; }
inline CommandParam optional_array(std::string key) { return {std::move(key), ParamType::OptionalArray}; }
template <typename State>
CommandParam state(std::string name) {
    return {std::move(name), ParamType::State, [](CommandContext& ctx, std::string_view as) { ctx.state<State>(as); }};
}
}  // namespace param

using CommandBody = std::function<nlohmann::ordered_json(const CommandArgs& args, CommandContext& ctx)>;

struct CommandRow {
    CommandRow() = default;
    // Lets rows be written as {name, mode, body}, {name, mode, params, body} and either with a
    // task failure prefix after the body.
    CommandRow(std::string name, CommandMode mode, CommandBody body, std::string task_failure_prefix = {})
        : name(std::move(name)), mode(mode), body(std::move(body)), task_failure_prefix(std::move(task_failure_prefix)) {}
    CommandRow(std::string name, CommandMode mode, std::vector<CommandParam> params, CommandBody body,
               std::string task_failure_prefix = {})
        : name(std::move(name)),
          mode(mode),
          params(std::move(params)),
          body(std::move(body)),
          task_failure_prefix(std::move(task_failure_prefix)) {}

    std::string name;
    CommandMode mode = CommandMode::Sync;
    // In the order they are read; the application handle, which never fails, is not listed.
    std::vector<CommandParam> params;
    CommandBody body;
    // For async commands: the prefix of the text when the blocking job fails unexpectedly
    // ("Disk analysis task failed: "); empty means the description alone.
    std::string task_failure_prefix;
};

// Reads every parameter in its declared order; the first that fails throws its ArgumentError.
void read_params(const std::vector<CommandParam>& params, const CommandArgs& args, CommandContext& ctx);

class CommandTable {
public:
    // A second row with the same name is a programming error and throws.
    void add(CommandRow row);
    // Exact, case-sensitive match; names outside 10..28 bytes are never found.
    const CommandRow* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<CommandRow> rows_;
};

}  // namespace vorlent::app

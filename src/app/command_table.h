#pragma once
// The command table: every command the page can invoke is one row (name, mode, body).
// Each subsystem registers its own rows from its own file through a function
// `register_<feature>_commands(CommandTable&)`; the program's wiring (desktop/wiring.cpp)
// calls them all.
//
// A body reads its parameters from CommandArgs in the order the command declares them
// (the first bad one rejects the call), takes shared states from CommandContext, and
// returns the JSON answer (null for "nothing") or throws CommandFailure with the exact text
// the call is rejected with.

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

// Typed reads of a call's JSON arguments by camelCase key, with the dispatcher's rules:
// required types reject a missing key and null; optional ones take both as absent.
class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& payload);

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    double number(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    // Any JSON value; null passes as null, a missing key is an error.
    nlohmann::json any(std::string_view key) const;
    // An object or array that the body converts itself (records such as RegistryKeyRef).
    nlohmann::json object(std::string_view key) const;
    nlohmann::json array(std::string_view key) const;

    std::optional<std::string> optional_text(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::optional<std::uint32_t> optional_u32(std::string_view key) const;
    std::optional<std::uint64_t> optional_u64(std::string_view key) const;
    std::optional<std::vector<std::string>> optional_texts(std::string_view key) const;

    const std::string& command() const { return command_; }
    const nlohmann::json& payload() const { return payload_; }

    // The invalid-argument text; one place builds it.
    [[noreturn]] void reject(std::string_view key, std::string_view reason) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    const nlohmann::json& required(std::string_view key) const;

    std::string command_;
    const nlohmann::json& payload_;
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

using CommandBody = std::function<nlohmann::json(const CommandArgs& args, CommandContext& ctx)>;

struct CommandRow {
    CommandRow() = default;
    // Lets rows be written as {name, mode, body} or {name, mode, body, prefix}.
    CommandRow(std::string name, CommandMode mode, CommandBody body, std::string task_failure_prefix = {})
        : name(std::move(name)), mode(mode), body(std::move(body)), task_failure_prefix(std::move(task_failure_prefix)) {}

    std::string name;
    CommandMode mode = CommandMode::Sync;
    CommandBody body;
    // For async commands: the prefix of the text when the blocking job fails unexpectedly
    // ("Disk analysis task failed: "); empty means the description alone.
    std::string task_failure_prefix;
};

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

/*
 * Screens the argument list a client wants the engine started with. The first argument must be one
 * of two sub-commands and each later one a known option id; the first rule broken decides the
 * refusal, and a sub-command without ids passes.
 */
#include "cleaning/service_engine_args.h"

#include "engine/catalog.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vorlent::cleaning {

std::optional<ipc::EngineArgsRefusal> refuse_service_engine_args(const std::vector<std::string>& args) {
    static constexpr std::array<std::string_view, 2> served_sub_commands = {"scan_custom", "clean"};
    if (args.empty()) return ipc::EngineArgsRefusal{"BAD_ARGS", "engine args required"};
    if (std::find(served_sub_commands.begin(), served_sub_commands.end(), args.front()) == served_sub_commands.end())
        return ipc::EngineArgsRefusal{"DENIED", "engine command not allowed via service: " + args.front()};
    for (auto id = args.begin() + 1; id != args.end(); ++id) {
        // Tested ahead of the catalog lookup, so the caller gets this reason and not the
        // unknown-option one.
        if (*id == "--debug-log")
            return ipc::EngineArgsRefusal{"DENIED", "engine debug log is chosen by the service, not the caller: --debug-log"};
        if (!engine::is_known_option_id(*id))
            return ipc::EngineArgsRefusal{"DENIED", "engine option not known to the engine: " + *id};
    }
    return std::nullopt;
}

}  // namespace vorlent::cleaning

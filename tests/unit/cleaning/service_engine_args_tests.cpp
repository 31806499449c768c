/*
 * Holds the rule for what the service lets a caller pass to the engine against a table of argument
 * lists. Each list goes to refuse_service_engine_args, which answers with nothing when it accepts
 * the list and with a code and a message when it does not. No engine is started and no state is
 * shared between the cases.
 */
#include "cleaning/service_engine_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlent::cleaning {
namespace {

TEST(ServiceEngineArgs, OnlyScansAndCleansOfKnownOptions) {
    struct Case {
        std::vector<std::string> args;
        std::optional<ipc::EngineArgsRefusal> refusal;
    };
    auto denied = [](std::string message) { return ipc::EngineArgsRefusal{"DENIED", std::move(message)}; };
    // Names are matched exactly, so a capital letter or a leading space is enough for a refusal. A
    // clean without options passes, while an empty list has a code of its own, BAD_ARGS.
    const Case cases[] = {
        {{"scan_custom", "system.tmp", "ai_temp_files.gradio"}, std::nullopt},
        {{"clean", "system.memory_dump"}, std::nullopt},
        {{"clean"}, std::nullopt},
        {{}, ipc::EngineArgsRefusal{"BAD_ARGS", "engine args required"}},
        {{"Clean", "system.tmp"}, denied("engine command not allowed via service: Clean")},
        {{"list_cleaners"}, denied("engine command not allowed via service: list_cleaners")},
        {{"C:\\Users\\u\\Documents", "D:\\Moved"}, denied("engine command not allowed via service: C:\\Users\\u\\Documents")},
        {{"clean", "system.nope"}, denied("engine option not known to the engine: system.nope")},
        {{"scan_custom", "System.tmp"}, denied("engine option not known to the engine: System.tmp")},
        {{"scan_custom", " system.tmp"}, denied("engine option not known to the engine:  system.tmp")},
        {{"clean", "system.tmp", "--debug-log", "C:\\Windows\\System32\\x.dll"},
         denied("engine debug log is chosen by the service, not the caller: --debug-log")},
        {{"clean", "--migrate"}, denied("engine option not known to the engine: --migrate")},
    };
    for (const auto& c : cases) {
        const auto refusal = refuse_service_engine_args(c.args);
        // Has to stop the test on a mismatch, because the expected refusal is read below whenever
        // there is an actual one.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << (c.args.empty() ? "" : c.args.front());
        if (refusal) {
            EXPECT_EQ(refusal->code, c.refusal->code);
            EXPECT_EQ(refusal->message, c.refusal->message);
        }
    }
}

}  // namespace
}  // namespace vorlent::cleaning

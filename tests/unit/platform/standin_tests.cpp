#include "platform/process.h"
#include "platform/text.h"
#include "standin.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <exception>
#include <thread>

namespace vorlent::platform {
namespace {

using testing::StandinScript;

TEST(Standin, RecordsItsCallAndAnswersWithTheFirstMatchingRule) {
    StandinScript tools;
    tools.record_env("VORLENT_STANDIN_PROBE");
    tools.answer("powercfg", {{"args", {"/list"}}, {"stdout", "wrong tool"}});
    // "args" is compared with the whole argument list, so D: /A does not match the call C: /A /V,
    // and exit code 9 must not appear.
    tools.answer("defrag", {{"args", {"D:", "/A"}}, {"stdout", "other drive"}, {"exitCode", 9}});
    // "argsContain" needs only /A to be among the arguments, so this is the first defrag rule that
    // fits. The hex bytes follow the text on stdout; they are not valid UTF-8, so a JSON string
    // could not carry them as they are.
    tools.answer("defrag", {{"argsContain", {"/A"}},
                            {"stdout", "Analysis: "},
                            {"stdoutHex", "c4e3bac3"},
                            {"stderr", "warning"},
                            {"exitCode", 5}});
    // With no condition this rule would also fit the call, so it shows that order decides.
    tools.answer("defrag", {{"stdout", "fallback"}});

    testing::TempDir folder;
    RunOptions options;
    options.working_dir = folder.path();
    options.environment[L"VORLENT_STANDIN_PROBE"] = L"probe";
    const RunResult result = run_process(system_tool(L"defrag.exe"), {L"C:", L"/A", L"/V"}, options);

    EXPECT_EQ(result.exit_code, 5u);
    EXPECT_EQ(result.stdout_bytes, "Analysis: \xC4\xE3\xBA\xC3");
    EXPECT_EQ(result.stderr_bytes, "warning");

    EXPECT_TRUE(tools.calls("powercfg").empty());
    const auto calls = tools.calls("defrag");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["tool"], "defrag");
    EXPECT_EQ(calls[0]["args"], nlohmann::ordered_json({"C:", "/A", "/V"}));
    EXPECT_NE(calls[0]["commandLine"].get<std::string>().find("C: /A /V"), std::string::npos);
    // Compares the folders themselves, since the same folder can be spelled in more than one way.
    EXPECT_TRUE(std::filesystem::equivalent(path_from_utf8(calls[0]["cwd"].get<std::string>()), folder.path()));
    EXPECT_EQ(calls[0]["env"]["VORLENT_STANDIN_PROBE"], "probe");
}

TEST(Standin, UnscriptedCallFailsAndIsStillRecorded) {
    StandinScript tools;
    tools.answer("defrag", {{"args", {"C:"}}, {"stdout", "not this one"}});
    const RunResult result = run_process(system_tool(L"defrag.exe"), {L"E:"});
    EXPECT_EQ(result.exit_code, 1u);
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_EQ(result.stderr_bytes, "standin defrag: no scripted answer\r\n");
    ASSERT_EQ(tools.calls("defrag").size(), 1u);
}

TEST(Standin, FlagsKeepStateFromOneCallToTheNext) {
    StandinScript tools;
    // Both /Query rules have the same arguments; only the flag decides between them.
    tools.answer("schtasks", {{"args", {"/Query"}}, {"unlessFlag", "gone"}, {"stdout", "present"}});
    tools.answer("schtasks", {{"args", {"/Query"}}, {"ifFlag", "gone"}, {"stdout", "absent"}, {"exitCode", 1}});
    tools.answer("schtasks", {{"args", {"/Delete"}}, {"setFlag", "gone"}, {"stdout", "deleted"}});
    const auto run = [](const wchar_t* verb) { return run_process(system_tool(L"schtasks.exe"), {verb}); };

    EXPECT_EQ(run(L"/Query").stdout_bytes, "present");
    EXPECT_EQ(run(L"/Query").stdout_bytes, "present");
    EXPECT_EQ(run(L"/Delete").stdout_bytes, "deleted");
    const RunResult after = run(L"/Query");
    EXPECT_EQ(after.stdout_bytes, "absent");
    EXPECT_EQ(after.exit_code, 1u);
    // The flag is a file in the script's folder, which is how it outlives the process that set it.
    EXPECT_TRUE(std::filesystem::exists(tools.dir() / "gone"));
}

// A test adds rules while a stand-in it started a moment ago reads the script (the rule of the
// next child, as the one before starts): the stand-in reads the whole script as it was before or
// after the change, never a part of it, and answers as it was scripted.
TEST(Standin, AScriptChangedWhileAStandinReadsItIsReadWhole) {
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        StandinScript tools;
        tools.answer("defrag", {{"stdout", "scripted"}, {"exitCode", 7}});
        std::exception_ptr change_failure;
        RunResult result;
        {
            // Rules of another tool are added for as long as the run lasts.
            const std::jthread changes([&](std::stop_token stop) {
                // An exception leaving the thread function would end the whole test program, so it
                // is carried over to the test's thread.
                try {
                    // These rules never fit a defrag call, so the expected answer stays the same
                    // however many are added.
                    for (int rule = 0; !stop.stop_requested(); ++rule) tools.answer("chkdsk", {{"exitCode", rule}});
                } catch (...) {
                    change_failure = std::current_exception();
                }
            });
            result = run_process(system_tool(L"defrag.exe"), {});
        }
        // The jthread's destructor has requested the stop and joined by now, so reading
        // change_failure does not race with the thread.
        if (change_failure) std::rethrow_exception(change_failure);
        // Exit code 7 tells the scripted answer from the 1 of a call that found no rule.
        EXPECT_EQ(result.exit_code, 7u) << result.stderr_bytes;
        EXPECT_EQ(result.stdout_bytes, "scripted");
    }
}

}  // namespace
}  // namespace vorlent::platform

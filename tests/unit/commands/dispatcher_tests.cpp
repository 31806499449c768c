/*
 * Sends calls through a real Dispatcher and checks which answer comes back, how often, and whether
 * the command body ran. The argument tests share a table of echoing bodies and compare results or
 * exact rejection texts. The mode tests build small tables of their own to show that async bodies
 * overlap while sync ones stay on the calling thread, and how a thrown exception becomes an
 * answer. The last test drives TaskRuntime directly and checks that its destructor finishes queued
 * work. Answers are gathered by slot number, so a result can be matched to its call.
 */
#include "app/dispatcher.h"
#include "app/preferences.h"
#include "fake_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vorlent::app {
namespace {

using json = nlohmann::ordered_json;
using testing::Answer;
using testing::Answers;
using testing::FakeApp;

// A table whose bodies echo what they read, so the tests see exactly what reached them.
CommandTable echo_table(std::atomic<int>& body_runs) {
    CommandTable table;
    // Wraps a body so that the counter rises only after `read` has returned. A getter that throws
    // on a bad argument leaves the counter alone, which lets the tests tell a rejected call from a
    // finished one.
    auto counted = [&body_runs](auto read) {
        return [&body_runs, read](const CommandArgs& args, CommandContext& ctx) -> json {
            json out = read(args, ctx);
            ++body_runs;
            return out;
        };
    };
    table.add({"kill_process", CommandMode::Sync, {param::u32("pid")}, counted([](const CommandArgs& a, CommandContext&) {
                   return json(a.u32("pid"));
               })});
    table.add({"shred_files_size", CommandMode::Sync, {param::u64("bytes")},
               counted([](const CommandArgs& a, CommandContext&) {
                   return json(a.u64("bytes"));
               })});
    table.add({"run_diagnosis", CommandMode::Sync, {param::optional_u64("cleanableBytes"), param::optional_boolean("force")},
               counted([](const CommandArgs& a, CommandContext&) {
                   auto bytes = a.optional_u64("cleanableBytes");
                   auto force = a.optional_boolean("force");
                   // An absent optional is echoed as null, because a default json() is null. The
                   // echo therefore looks the same for a key left out and a key sent as null.
                   return json{{"bytes", bytes ? json(*bytes) : json()}, {"force", force ? json(*force) : json()}};
               })});
    table.add({"set_preference", CommandMode::Sync, {param::text("key"), param::any("value")},
               counted([](const CommandArgs& a, CommandContext&) {
                   auto key = a.text("key");
                   return json{{"key", key}, {"value", a.any("value")}};
               })});
    // The body reads in an order of its own: the row's order decides which bad argument is named.
    table.add({"start_disk_optimize", CommandMode::Sync, {param::text("letter"), param::text("mode")},
               counted([](const CommandArgs& a, CommandContext&) {
                   auto mode = a.text("mode");
                   auto letter = a.text("letter");
                   return json{letter, mode};
               })});
    table.add({"add_startup_item", CommandMode::Sync, {param::text("exePath")},
               counted([](const CommandArgs& a, CommandContext&) {
                   return json(a.text("exePath"));
               })});
    table.add({"scan_large_files", CommandMode::Sync, {param::u64("minSizeMb"), param::optional_texts("paths")},
               counted([](const CommandArgs& a, CommandContext&) {
                   auto min = a.u64("minSizeMb");
                   auto paths = a.optional_texts("paths");
                   return json{{"min", min}, {"paths", paths ? json(*paths) : json()}};
               })});
    table.add({"remove_registry_keys", CommandMode::Sync, {param::array("keys")},
               counted([](const CommandArgs& a, CommandContext&) {
                   // Echoes just the number of elements, so an accepted empty array gives 0.
                   return json(a.array("keys").size());
               })});
    table.add({"set_close_to_tray", CommandMode::Sync, {param::boolean("enabled"), param::state<PreferencesState>("state")},
               counted([](const CommandArgs& a, CommandContext& ctx) {
                   bool enabled = a.boolean("enabled");
                   // The result is dropped: the lookup is here so that this row can fail on its
                   // state after `enabled` has been read.
                   ctx.state<PreferencesState>("state");
                   return json(enabled);
               })});
    table.add({"get_close_to_tray", CommandMode::Inline, {param::state<PreferencesState>("state")},
               counted([](const CommandArgs&, CommandContext& ctx) {
                   auto& state = ctx.state<PreferencesState>("state");
                   // The lock covers the read of the preference, since the state object is shared
                   // with whoever manages it.
                   std::lock_guard lock(state.mutex);
                   return json(state.prefs.close_to_tray);
               })});
    return table;
}

struct ArgumentCase {
    std::string command;
    json payload;
    bool ok;
    json expected;  // the answer, or (when !ok) the exact rejection text
};

class DispatcherArguments : public ::testing::Test {
protected:
    // Suits rows that answer before invoke_handler returns. The responder points at the local
    // `answers`, which is gone after the return, so an async row must not be called through this
    // helper. An unanswered call fails the size check and yields a default Answer with ok false
    // and a null value.
    Answer call(const std::string& command, json payload) {
        Answers answers;
        bool known = dispatcher.invoke_handler({command, std::move(payload), answers.responder(0)});
        EXPECT_TRUE(known) << command;
        auto got = answers.of(0);
        EXPECT_EQ(got.size(), 1u) << command << " must be answered once, before the dispatcher returns";
        return got.empty() ? Answer{} : got.front();
    }

    // The order of these members matters: the table's bodies hold a reference to the counter, and
    // the dispatcher is built from the table, the app and the runtime, so each must exist before
    // its user and outlive it.
    std::atomic<int> body_runs{0};
    CommandTable table = echo_table(body_runs);
    FakeApp app;
    TaskRuntime runtime{2, 4};
    Dispatcher dispatcher{table, app, runtime};
};

// Builds the full rejection text around a reason. The tests compare it whole, so a changed quote
// or colon in the dispatcher's wording shows up as a failure.
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}
// An absent key names the command and key twice: for `pid` of kill_process the text is "invalid
// args `pid` for command `kill_process`: command kill_process missing required key pid".
std::string missing(const std::string& key, const std::string& command) {
    return invalid(key, command, "command " + command + " missing required key " + key);
}

TEST_F(DispatcherArguments, ReadsAndRejectsByTheTypeTable) {
    // Nested braces follow the JSON library's rule: a list whose elements are all pairs starting
    // with a string becomes an object, and other lists become arrays. So {{"pid", 0}} is an
    // object, {1, 2} and {"a", 1} are arrays, and the hive and subkey pairs form the single map
    // that the `keys` case needs to be refused as not a sequence.
    const std::vector<ArgumentCase> cases = {
        // u32 limits, signs and fractions
        {"kill_process", {{"pid", 0}}, true, 0},
        {"kill_process", {{"pid", 4294967295u}}, true, 4294967295u},
        {"kill_process", {{"pid", 4294967296u}}, false,
         invalid("pid", "kill_process", "invalid value: integer `4294967296`, expected u32")},
        {"kill_process", {{"pid", -1}}, false, invalid("pid", "kill_process", "invalid value: integer `-1`, expected u32")},
        {"kill_process", {{"pid", 12.5}}, false,
         invalid("pid", "kill_process", "invalid type: floating point `12.5`, expected u32")},
        {"kill_process", {{"pid", 12.0}}, false,
         invalid("pid", "kill_process", "invalid type: floating point `12.0`, expected u32")},
        {"kill_process", {{"pid", "12"}}, false,
         invalid("pid", "kill_process", "invalid type: string \"12\", expected u32")},
        {"kill_process", {{"pid", nullptr}}, false, invalid("pid", "kill_process", "invalid type: null, expected u32")},
        {"kill_process", json::object(), false, missing("pid", "kill_process")},
        // u64 limits
        {"shred_files_size", {{"bytes", 18446744073709551615u}}, true, 18446744073709551615u},
        {"shred_files_size", {{"bytes", -1}}, false,
         invalid("bytes", "shred_files_size", "invalid value: integer `-1`, expected u64")},
        {"shred_files_size", {{"bytes", 0.5}}, false,
         invalid("bytes", "shred_files_size", "invalid type: floating point `0.5`, expected u64")},
        // optional forms: absent and null are absent, a wrong type is still an error
        {"run_diagnosis", json::object(), true, {{"bytes", nullptr}, {"force", nullptr}}},
        {"run_diagnosis", {{"cleanableBytes", nullptr}, {"force", nullptr}}, true, {{"bytes", nullptr}, {"force", nullptr}}},
        {"run_diagnosis", {{"cleanableBytes", 5}, {"force", true}}, true, {{"bytes", 5}, {"force", true}}},
        {"run_diagnosis", {{"cleanableBytes", -1}}, false,
         invalid("cleanableBytes", "run_diagnosis", "invalid value: integer `-1`, expected u64")},
        {"run_diagnosis", {{"force", "yes"}}, false,
         invalid("force", "run_diagnosis", "invalid type: string \"yes\", expected a boolean")},
        // any value: null passes, a missing key does not
        {"set_preference", {{"key", "auto_scan"}, {"value", nullptr}}, true, {{"key", "auto_scan"}, {"value", nullptr}}},
        {"set_preference", {{"key", "auto_scan"}, {"value", {1, 2}}}, true, {{"key", "auto_scan"}, {"value", {1, 2}}}},
        {"set_preference", {{"key", "auto_scan"}}, false, missing("value", "set_preference")},
        {"set_preference", {{"key", 3}, {"value", true}}, false,
         invalid("key", "set_preference", "invalid type: integer `3`, expected a string")},
        // the first bad parameter wins
        {"start_disk_optimize", json::object(), false, missing("letter", "start_disk_optimize")},
        {"start_disk_optimize", {{"letter", "C"}}, false, missing("mode", "start_disk_optimize")},
        // extra keys are ignored; snake_case keys count as missing
        {"add_startup_item", {{"exePath", "a.exe"}, {"extra", 1}}, true, "a.exe"},
        {"add_startup_item", {{"exe_path", "a.exe"}}, false, missing("exePath", "add_startup_item")},
        // optional array of texts
        {"scan_large_files", {{"minSizeMb", 10}}, true, {{"min", 10}, {"paths", nullptr}}},
        {"scan_large_files", {{"minSizeMb", 10}, {"paths", nullptr}}, true, {{"min", 10}, {"paths", nullptr}}},
        {"scan_large_files", {{"minSizeMb", 10}, {"paths", json::array()}}, true, {{"min", 10}, {"paths", json::array()}}},
        {"scan_large_files", {{"minSizeMb", 10}, {"paths", {"a", 1}}}, false,
         invalid("paths", "scan_large_files", "invalid type: integer `1`, expected a string")},
        {"scan_large_files", {{"paths", {"a"}}}, false, missing("minSizeMb", "scan_large_files")},
        // arrays of records
        {"remove_registry_keys", {{"keys", json::array()}}, true, 0},
        {"remove_registry_keys", {{"keys", {{"hive", "HKCU"}, {"subkey", "x"}}}}, false,
         invalid("keys", "remove_registry_keys", "invalid type: a map, expected a sequence")},
        // a payload that is not an object fails for any keyed argument
        {"kill_process", json("raw"), false,
         invalid("pid", "kill_process",
                 "command kill_process expected a value for key pid but the IPC call used a bytes payload")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.payload.dump());
        // The counter runs on through the whole loop, so each case is judged by the difference: 1
        // for an accepted call, 0 for a rejected one.
        const int runs_before = body_runs;
        Answer answer = call(c.command, c.payload);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.expected);
        // A rejected parameter stops the call before the body's work.
        EXPECT_EQ(body_runs - runs_before, c.ok ? 1 : 0);
    }
}

TEST_F(DispatcherArguments, NamesMatchExactly) {
    // Near misses of real names: different case, a space at either end, one letter short, a
    // suffix, a bare prefix. They would be accepted by a lookup that trimmed, folded case or
    // matched prefixes. The empty and the very long name cover the extremes of length.
    const std::vector<std::string> unknown = {
        "",          "Kill_process",  "kill_process ", " kill_process", "kill_proces", "kill_process_x",
        "kill",      "KILL_PROCESS",  "set_preferenc", "a_name_that_is_much_longer_than_allowed",
    };
    for (const auto& name : unknown) {
        // A fresh collector for each name, so an answer wrongly given to one cannot be mistaken
        // for another's.
        Answers answers;
        EXPECT_FALSE(dispatcher.invoke_handler({name, json{{"pid", 1}}, answers.responder(0)})) << '"' << name << '"';
        EXPECT_TRUE(answers.of(0).empty()) << "an unknown name is left to the host";
    }
    EXPECT_EQ(command_not_found_text("kill_proces"), "command kill_proces not found");
    // A known name still works after the run of misses.
    EXPECT_EQ(call("kill_process", {{"pid", 7}}).value, 7);
}

TEST_F(DispatcherArguments, MissingStateNamesTheParameterAndCommand) {
    // Nothing has been managed yet, so the body's request for its state has to fail, and the
    // failure must arrive as an ordinary answer instead of an exception in the caller.
    Answer answer = call("get_close_to_tray", json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "state not managed for field `state` on command `get_close_to_tray`. "
                            "You must call `.manage()` before using this command");
    // The arguments before the state are read first: a bad one wins over the missing state.
    EXPECT_EQ(call("set_close_to_tray", json::object()).value, missing("enabled", "set_close_to_tray"));

    auto state = std::make_shared<PreferencesState>();
    // Set to the opposite of the default, so the false read back below must come from this object.
    state->prefs.close_to_tray = false;
    // Managed after the dispatcher was built and had already refused a call, so the state has to
    // be looked up anew on each call.
    app.states().manage(state);
    // A null payload is fine here because the row has no keyed argument to read from it.
    answer = call("get_close_to_tray", nullptr);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, false);
}

TEST(DispatcherModes, AsyncCallsAreEachAnsweredOnceWithTheirOwnResult) {
    // `running` counts bodies inside the held section, `peak` keeps the highest value it reached,
    // and `release` holds the bodies there until the test has looked.
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<bool> release{false};
    CommandTable table;
    table.add({"analyze_disk_volume", CommandMode::Async, {param::text("letter")},
               [&](const CommandArgs& args, CommandContext&) -> json {
                   auto letter = args.text("letter");
                   int now = ++running;
                   // Raises the peak to `now` without a lock. When the exchange fails, `seen` is
                   // reloaded with the current peak and the test is repeated. With now 3 and peak
                   // 2 the exchange stores 3; if another thread stored 4 first, `seen` becomes 4
                   // and the loop ends without lowering it.
                   for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {}
                   while (!release) std::this_thread::yield();
                   // Done before the throws below, so failing bodies are counted out like the
                   // others.
                   --running;
                   // The two failures take different routes: an ordinary exception is answered
                   // with the row's prefix in front of its text, while a CommandFailure is
                   // answered with its own text alone.
                   if (letter == "X") throw std::runtime_error("device not ready");
                   if (letter == "Y") throw CommandFailure("Volume not found");
                   return json(letter + ":");
               },
               "Disk analysis task failed: "});
    FakeApp app;
    // Five bodies spin at the same time in this test, so the runtime must be able to run that many
    // side by side. The wait on `running` further down has no time limit and would not end with a
    // smaller capacity.
    TaskRuntime runtime{2, 8};
    Dispatcher dispatcher{table, app, runtime};
    Answers answers;

    // X and Y select the throwing branches of the body; the other letters succeed.
    const std::vector<std::string> letters = {"C", "D", "X", "Y", "E"};
    // The index doubles as the answer slot, so the letters take slots 0 to 4 and the call without
    // arguments takes slot 5.
    for (std::size_t i = 0; i < letters.size(); ++i)
        ASSERT_TRUE(dispatcher.invoke_handler({"analyze_disk_volume", {{"letter", letters[i]}}, answers.responder(i)}));
    // One parameter error, answered from its task.
    ASSERT_TRUE(dispatcher.invoke_handler({"analyze_disk_volume", json::object(), answers.responder(letters.size())}));

    // invoke_handler returned for every call while the bodies are all still held.
    ASSERT_TRUE(answers.wait_for(1));  // the parameter error needs no release
    while (running < static_cast<int>(letters.size())) std::this_thread::yield();
    // No body can have been counted out before the release, so a peak of 5 means that five were
    // inside together.
    EXPECT_EQ(peak, static_cast<int>(letters.size())) << "the calls run side by side";
    release = true;
    // Five letters plus the parameter error make six answers. The slots are inspected only after
    // this total is reached, because the bodies may finish in any order.
    ASSERT_TRUE(answers.wait_for(letters.size() + 1));

    // Checks that a slot was answered exactly once. For an empty slot it returns a default Answer,
    // so the test reports a failure instead of reading past the end.
    auto only = [&](std::size_t slot) {
        auto got = answers.of(slot);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Answer{} : got.front();
    };
    EXPECT_EQ(only(0).value, "C:");
    EXPECT_EQ(only(1).value, "D:");
    EXPECT_EQ(only(4).value, "E:");
    EXPECT_FALSE(only(2).ok);
    EXPECT_EQ(only(2).value, "Disk analysis task failed: device not ready");
    EXPECT_FALSE(only(3).ok);
    EXPECT_EQ(only(3).value, "Volume not found") << "a body's own failure carries no prefix";
    EXPECT_FALSE(only(5).ok);
    // The parameter error carries no task prefix either, although this row has one.
    EXPECT_EQ(only(5).value, missing("letter", "analyze_disk_volume"));
}

TEST(DispatcherModes, SyncRunsOnTheCallingThreadAndSurvivesAnUnexpectedFailure) {
    // Written by the body and read here without a lock, which is sound as long as the body runs on
    // this very thread, the property under test.
    std::thread::id ran_on;
    CommandTable table;
    table.add({"get_platform", CommandMode::Sync, [&](const CommandArgs&, CommandContext&) -> json {
                   ran_on = std::this_thread::get_id();
                   return "windows";
               }});
    // This row is added without a failure prefix, so the exception's text is expected back
    // unchanged.
    table.add({"list_disk_volumes", CommandMode::Sync,
               [](const CommandArgs&, CommandContext&) -> json { throw std::runtime_error("enumeration broke"); }});
    FakeApp app;
    TaskRuntime runtime{1, 1};
    Dispatcher dispatcher{table, app, runtime};
    Answers answers;
    ASSERT_TRUE(dispatcher.invoke_handler({"get_platform", json{{"anything", 1}}, answers.responder(0)}));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    ASSERT_TRUE(dispatcher.invoke_handler({"list_disk_volumes", nullptr, answers.responder(1)}));
    // Must hold before the element is read. It also shows that the answer was there as soon as
    // invoke_handler returned, as nothing here waits.
    ASSERT_EQ(answers.of(1).size(), 1u);
    EXPECT_EQ(answers.of(1)[0].value, "enumeration broke");
    // Still usable afterwards.
    ASSERT_TRUE(dispatcher.invoke_handler({"get_platform", nullptr, answers.responder(2)}));
    EXPECT_EQ(answers.of(2).at(0).value, "windows");
}

}  // namespace
}  // namespace vorlent::app

namespace vorlent::app {
namespace {

TEST(TaskRuntime, WorkQueuedAtShutdownStillRuns) {
    // Lives outside the inner scope because jobs may still increment it while the runtime is being
    // destroyed.
    std::atomic<int> done{0};
    {
        TaskRuntime runtime{1, 1};
        // Each task queues a further blocking job, possibly when the destructor has already begun,
        // so shutdown must accept and finish work that its own remaining tasks produce.
        for (int i = 0; i < 3; ++i)
            runtime.spawn([&runtime, &done] { runtime.spawn_blocking([&done] { ++done; }); });
        // An exception that leaves a job must not take its thread or the jobs behind it down.
        runtime.spawn_blocking([] { throw std::runtime_error("a job that escapes its own handling"); });
        runtime.spawn_blocking([&done] { ++done; });
    }
    // Three jobs queued through tasks plus the one queued directly after the throwing job.
    EXPECT_EQ(done, 4) << "every queued job ran, past one that threw";
}

}  // namespace
}  // namespace vorlent::app

// Streamed engine runs through a real pipe server of this process, with the service's engine
// operations, so that the client, the frames and the service side meet as in the programs.

#include "cleaning/cleaning_commands.h"
#include "cleaning/engine_records.h"
#include "cleaning/engine_service_operations.h"
#include "cleaning/engine_via_service.h"
#include "ipc/client.h"
#include "ipc/endpoint.h"
#include "ipc/server.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "built_programs.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <filesystem>
#include <map>
#include <condition_variable>
#include <thread>

namespace vorlent::cleaning {
namespace {

// Collects what the client passes on from the service's replies. The mutex and the condition let a
// cancelling thread wait for the first event while the stream is still being read.
class RecordingApp : public app::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
        seen.notify_all();
    }
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// Runs client and server in one process: a thread serves the pipe with the real engine operations
// while the test body makes the requests. The folder overrides work for both sides because they
// share the process.
class EngineViaService : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id keeps test programs that run side by side apart, and the counter does so
        // for the tests of one process: the names end in -0, -1 and so on, so no test meets the
        // pipe of the one before.
        endpoint_.service_name = L"VorlentEngineTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        // The server is a thread of this process, so this process's id is the one the client has
        // to expect.
        endpoint_.trusted_server_pid = GetCurrentProcessId();
        // Neither the server nor the requests take an endpoint as an argument; both find it
        // through this override, which therefore has to be in place before the thread starts.
        guard_ = std::make_unique<ipc::EndpointOverride>(endpoint_);
        register_engine_service_operations(operations_);
        server_ = std::thread([this] { server_error_ = ipc::run_pipe_server(running_, table_); });
        // The ping gives the server thread up to three seconds to open its pipe, so the requests
        // of the test body do not race with its start.
        ASSERT_TRUE(ipc::send_service_request(ipc::ops::Ping{}, std::chrono::seconds(3)).ok()) << "server did not come up";
        // The user's folders, as this process and the service's runs for this user see them,
        // point the engine at the fixture: never at the real TEMP, which other suites share.
        previous_temp_ = platform::get_env("TEMP");
        platform::set_env("TEMP", platform::path_to_utf8(dir / "Temp"));
        user_temp_ = std::make_unique<testing::UserTempOverride>(dir / "Temp");
        // Files that the tests write under Local/CrashDumps are what system.memory_dump finds
        // through this override.
        local_app_data_ = std::make_unique<testing::KnownFolderOverride>(platform::KnownFolder::LocalAppData, dir / "Local");
    }
    void TearDown() override {
        platform::set_env("TEMP", previous_temp_);
        // The flag is cleared first and the server woken after it, because a server waiting for a
        // client looks at the flag only once something wakes it. The join comes last, while the
        // members that the thread uses and the endpoint override still exist.
        running_->store(false);
        ipc::wake_pipe_server();
        server_.join();
    }

    // The service runs elevated, so it runs only the engine beside its program.
    testing::EngineBesideTestProgram engine_beside_;
    testing::TempDir dir;
    ipc::ServiceEndpoint endpoint_;
    // Shared with the server, which may hold it past the test (a request still served).
    std::shared_ptr<ipc::ServiceOperations> table_ = std::make_shared<ipc::ServiceOperations>();
    // A reference into the shared table, so it has to be declared after it: members are
    // initialised in the order of their declaration.
    ipc::ServiceOperations& operations_ = *table_;
    // Shared for the same reason as the table: the server keeps its own hold on the flag.
    ipc::RunningFlag running_ = std::make_shared<std::atomic<bool>>(true);
    std::optional<std::string> server_error_;
    std::unique_ptr<ipc::EndpointOverride> guard_;
    std::thread server_;
    std::optional<std::string> previous_temp_;
    std::unique_ptr<testing::UserTempOverride> user_temp_;
    std::unique_ptr<testing::KnownFolderOverride> local_app_data_;
};

TEST_F(EngineViaService, AStreamedScanBringsItemsProgressAndTheResult) {
    dir.write("Local/CrashDumps/a.bin", std::string(33, 'a'));
    RecordingApp app;
    const std::string text = stream_engine_via_service({"scan_custom", "system.memory_dump"}, app, "scan-progress");
    const auto record = read_scan_response(text);
    EXPECT_TRUE(record.ok);
    // The single file of 33 bytes is traced through the whole path: the total here, the item's
    // sizeBytes below and an item count of 1.
    EXPECT_EQ(record.total_bytes, 33u);
    std::size_t items = 0;
    for (const auto& [event, payload] : app.events)
        if (event == "scan-items-batch") {
            items += payload.size();
            EXPECT_EQ(payload[0]["sizeBytes"], 33);
        }
    EXPECT_EQ(items, 1u);
    bool done = false;
    // Done is looked for among all the events, so this test does not fix its place relative to the
    // items.
    for (const auto& [event, payload] : app.events)
        if (event == "scan-progress" && payload == nlohmann::ordered_json{{"percent", 100}, {"status", "Done"}}) done = true;
    EXPECT_TRUE(done);
}

TEST_F(EngineViaService, ASystemCleanMergesItsBatches) {
    dir.write("Temp/junk.tmp", std::string(5, 'j'));
    RecordingApp app;
    // system.tmp runs in a batch of its own; the grouped batch, holding an id the engine does
    // not know, is refused by the service and its refusal reported.
    const auto record = read_clean_response(clean_system_items_via_service({"system.nothing_here", "system.tmp"}, app, "scan-progress"));
    // The refusal of one batch does not fail the merged result; it only adds an entry to the
    // errors.
    EXPECT_TRUE(record.ok);
    // A lower bound: junk.tmp accounts for 5 bytes, and system.tmp may find more on the machine.
    EXPECT_GE(record.bytes_cleaned, 5u);
    EXPECT_FALSE(std::filesystem::exists(dir / "Temp/junk.tmp"));
    // The service's code and message arrive as one text, joined by a colon, so the code DENIED is
    // part of what is compared.
    EXPECT_NE(std::find(record.errors.begin(), record.errors.end(), "DENIED: engine option not known to the engine: system.nothing_here"),
              record.errors.end());
}

TEST_F(EngineViaService, CancelEndsTheServiceRun) {
    // Enough files to keep the clean at work until the cancel reaches it.
    for (int i = 0; i < 3000; ++i) dir.write("Local/CrashDumps/d" + std::to_string(i / 100) + "/f" + std::to_string(i), "x");
    RecordingApp app;
    std::thread canceller([&] {
        std::unique_lock lock(app.mutex);
        app.seen.wait(lock, [&] { return !app.events.empty(); });
        // Released before the cancel, because the thread that reads the stream needs the mutex to
        // record further events.
        lock.unlock();
        // The cancel names no run and is sent while the stream is still open, so the server has to
        // take it without waiting for the stream to end. An empty result means that no error came
        // back.
        EXPECT_EQ(privileged_cancel_engine(), std::nullopt);
    });
    std::string outcome;
    // Caught so that the canceller is joined whichever way the run ends.
    try {
        outcome = stream_engine_via_service({"clean", "system.memory_dump"}, app, "scan-progress");
    } catch (const EngineRunError& e) {
        outcome = e.what();
    }
    canceller.join();
    if (outcome.starts_with("{"))
        EXPECT_TRUE(read_clean_response(outcome).ok);  // it had already finished
    else
        EXPECT_EQ(outcome, "Scan was cancelled");
}

TEST_F(EngineViaService, TheCommandRunEngineViaServiceAnswersWithTheReplyData) {
    dir.write("Local/CrashDumps/a.bin", std::string(12, 'a'));
    app::CommandTable table;
    register_cleaning_commands(table);
    const app::CommandRow* row = table.find("run_engine_via_service");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, app::CommandMode::Async);
    RecordingApp app;
    // Calls the row's body directly, with arguments built from the payload and the row's own
    // parameter list, so the check of their types is part of the test.
    const auto call = [&](const nlohmann::ordered_json& payload) {
        app::CommandArgs args("run_engine_via_service", payload, row->params);
        app::CommandContext context(app, "run_engine_via_service");
        return row->body(args, context);
    };
    // The reply data is parsed JSON and not text, so the field can be read straight from it.
    EXPECT_EQ(call({{"args", {"scan_custom", "system.memory_dump"}}})["total_bytes"], 12);
    try {
        call({{"args", {"rm", "-rf"}}});
        ADD_FAILURE();
    } catch (const app::CommandFailure& failure) {
        EXPECT_STREQ(failure.what(), "DENIED: engine command not allowed via service: rm");
    }
    // A single string where a list is expected is an ArgumentError, a different type from the
    // CommandFailure that carries the service's refusal.
    EXPECT_THROW(call({{"args", "scan_custom"}}), app::ArgumentError);
}

TEST_F(EngineViaService, ThePlainRunAndRefusedArguments) {
    dir.write("Local/CrashDumps/a.bin", std::string(12, 'a'));
    const auto data = privileged_run_engine({"scan_custom", "system.memory_dump"});
    EXPECT_EQ(data["total_bytes"], 12);
    // The command is judged by its name before anything else counts, while the last entry has an
    // allowed command and a known option and fails only for its log switch.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"list_cleaners"}, "DENIED: engine command not allowed via service: list_cleaners"},
        {{"rm", "-rf"}, "DENIED: engine command not allowed via service: rm"},
        {{"clean", "system.memory_dump", "--debug-log", "C:\\x.log"},
         "DENIED: engine debug log is chosen by the service, not the caller: --debug-log"},
    };
    for (const auto& [args, text] : refused) {
        try {
            privileged_run_engine(args);
            ADD_FAILURE() << text;
        } catch (const EngineRunError& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
    // A refused clean started no engine: the junk is still there.
    RecordingApp app;
    // One unknown option refuses the whole run, including the valid option beside it.
    EXPECT_THROW(stream_engine_via_service({"clean", "system.memory_dump", "nope.x"}, app, "scan-progress"), EngineRunError);
    EXPECT_TRUE(std::filesystem::exists(dir / "Local/CrashDumps/a.bin"));
    // Not even a progress event came, since events come from a running engine.
    EXPECT_TRUE(app.events.empty());
}

// The client's own request with other user folders than its account's: the engine works in
// the account's folders (here this process's own), never in the ones the request named.
TEST_F(EngineViaService, UserFoldersSentByTheClientAreNotUsed) {
    dir.write("Local/CrashDumps/a.bin", std::string(33, 'a'));
    // The two sizes tell the folders apart: a total of 33 means only the account's folder was
    // read, 70 only the named one, and 103 both.
    dir.write("Elsewhere/CrashDumps/b.bin", std::string(70, 'b'));
    const std::string elsewhere = platform::path_to_utf8(dir / "Elsewhere");
    const std::map<std::string, std::string> bogus{{"VORLENT_USER_TEMP", elsewhere}, {"VORLENT_USER_TMP", elsewhere},
                                                   {"VORLENT_USER_LOCALAPPDATA", elsewhere}, {"VORLENT_USER_PROFILE", elsewhere},
                                                   {"VORLENT_USER_APPDATA", elsewhere}};
    // Sent as a raw request because the test has to choose the folder map itself.
    auto scan = ipc::send_service_request(ipc::ops::RunEngine{{"scan_custom", "system.memory_dump"}, bogus}, std::chrono::seconds(30));
    ASSERT_TRUE(scan.ok()) << scan.error().text();
    EXPECT_EQ(scan.value()["total_bytes"], 33);

    // The streamed kind is checked too, frame by frame over a pipe opened by hand, again so that
    // the request can carry the other folders.
    auto pipe = ipc::connect_service_pipe(std::chrono::seconds(5));
    ASSERT_TRUE(pipe.ok()) << pipe.error().text();
    const auto body = ipc::serialize_ipc_request(ipc::ops::RunEngineStream{{"clean", "system.memory_dump"}, bogus});
    ASSERT_FALSE(ipc::write_pipe_frame(pipe.value().get(), body).has_value());
    for (;;) {  // event frames, then the final one
        auto frame = ipc::read_pipe_frame(pipe.value().get());
        ASSERT_TRUE(frame.ok()) << frame.error().text();
        auto read = ipc::deserialize_ipc_response(frame.value());
        ASSERT_TRUE(read.response) << read.fault;
        if (std::holds_alternative<ipc::reply::Event>(*read.response)) continue;
        // The first reply that is not an event ends the stream. If it is not Ok, the assertion
        // stops the test and prints the frame.
        auto* ok = std::get_if<ipc::reply::Ok>(&*read.response);
        ASSERT_TRUE(ok) << frame.value();
        EXPECT_EQ(ok->data["bytes_cleaned"], 33);
        break;
    }
    // The files themselves confirm the number: the account's file is gone and the one in the named
    // folder remains.
    EXPECT_FALSE(std::filesystem::exists(dir / "Local/CrashDumps/a.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Elsewhere/CrashDumps/b.bin"));
}

}  // namespace
}  // namespace vorlent::cleaning

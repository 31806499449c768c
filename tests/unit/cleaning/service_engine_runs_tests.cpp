/*
 * Tests the service's side of an engine run, from the choice of the user's folders to the final
 * reply. The folders come from the caller's token, are confined to that user's profile and replace
 * whatever the client sent. A run also needs a slot, which is counted per user and cancelled per
 * client process. Streamed output then becomes events followed by a result or an error. Slots are
 * begun and ended in pairs where the process-wide table is used, since that table outlives the
 * test.
 */
#include "cleaning/engine_service_operations.h"
#include "cleaning/service_engine_runs.h"
#include "ipc/dispatcher.h"
#include "ipc/reply.h"
#include "platform/environment.h"
#include "platform/handles.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

TEST(ServiceEngineRuns, TheEngineGetsTheTokensFoldersWhateverTheClientSent) {
    const std::map<std::string, std::string> from_token{{"VORLENT_USER_APPDATA", "C:\\u\\Roaming"},
                                                        {"VORLENT_USER_LOCALAPPDATA", "C:\\u\\Local"},
                                                        {"VORLENT_USER_PROFILE", "C:\\u"},
                                                        {"VORLENT_USER_TEMP", "C:\\u\\Temp"}};
    // The pairs come in a fixed order with TEMP first, not in the alphabetical order of the map
    // above. VORLENT_USER_TMP is absent because the token gives no value for it.
    const EnvironmentPairs expected{{"VORLENT_USER_TEMP", "C:\\u\\Temp"},
                                    {"VORLENT_USER_LOCALAPPDATA", "C:\\u\\Local"},
                                    {"VORLENT_USER_PROFILE", "C:\\u"},
                                    {"VORLENT_USER_APPDATA", "C:\\u\\Roaming"}};
    struct Case {
        std::map<std::string, std::string> sent;
        std::vector<std::string> ignored;
    };
    // Sending the token's own values is not reported. In the last case PROFILE differs from the
    // token and TMP has no value there, so both are listed, TMP first as in the fixed order; PATH,
    // the empty name and the lower-case name are dropped without a report.
    const Case cases[] = {
        {{}, {}},
        {from_token, {}},
        // another user's folder, a folder the token has no value for, and names that never pass
        {{{"VORLENT_USER_PROFILE", "C:\\Windows"}, {"VORLENT_USER_TMP", "C:\\x"}, {"PATH", "C:\\evil"}, {"", "y"},
          {"vorlent_user_temp", "C:\\lower"}},
         {"VORLENT_USER_TMP", "VORLENT_USER_PROFILE"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ignored;
        // The same expected pairs serve all the cases, so nothing the client sends changes what
        // the engine gets.
        EXPECT_EQ(engine_env_for_client(c.sent, from_token, ignored), expected);
        EXPECT_EQ(ignored, c.ignored);
    }
}

TEST(ServiceEngineRuns, ATokenOfThisUserGivesItsKnownFolders) {
    const testing::TempDir dir;
    std::filesystem::create_directories(dir / "Roaming");
    // Only the roaming folder is redirected. It shows that the override also reaches lookups made
    // through a token.
    const testing::KnownFolderOverride roaming(platform::KnownFolder::RoamingAppData, dir / "Roaming");
    platform::UniqueHandle token;
    // This process's own token stands for a client of the same user, so the results can be
    // compared with this process's own folders. Looking up known folders for a token needs the
    // query and impersonate rights.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, token.put()));
    const auto confined = token_user_env(token.get());
    // An empty list means that the confinement skipped none of the folders found.
    EXPECT_EQ(confined.refusals, std::vector<std::string>{});
    const auto& env = confined.env;
    EXPECT_EQ(env.at("VORLENT_USER_APPDATA"), platform::path_to_utf8(dir / "Roaming"));
    EXPECT_EQ(env.at("VORLENT_USER_LOCALAPPDATA"), platform::path_to_utf8(*platform::known_folder(platform::KnownFolder::LocalAppData)));
    EXPECT_EQ(env.at("VORLENT_USER_PROFILE"), platform::path_to_utf8(*platform::known_folder(platform::KnownFolder::Profile)));
    EXPECT_EQ(env.at("VORLENT_USER_TEMP"), platform::get_env("TEMP").value());
}

// The user's folders as the service may use them: inside the user's own profile, never in
// Windows, the program folders, ProgramData or another profile, wherever the user points them.
TEST(ServiceEngineRuns, AUsersFolderCountsOnlyInsideItsOwnProfile) {
    // The third list holds a profile nested inside bob's own, so a folder there is refused
    // although it also lies under C:\Users\bob.
    const UserRootRules rules{L"C:\\Users\\bob",
                              {L"C:\\Windows", L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\ProgramData"},
                              {L"C:\\Users\\Administrator", L"C:\\Users\\bob\\nested-profile"}};
    const struct {
        const wchar_t* root;
        bool allowed;
    } cases[] = {
        {L"C:\\Users\\bob\\AppData\\Local\\Temp", true},
        {L"C:\\Users\\bob", true},
        {L"c:\\users\\BOB\\AppData", true},
        {L"C:\\Users\\Administrator", false},
        {L"C:\\Users\\Administrator\\AppData\\Local\\Temp", false},
        {L"C:\\Users\\bobby", false},
        {L"C:\\Users", false},
        {L"C:\\", false},
        {L"C:\\Windows\\Temp", false},
        {L"C:\\Program Files\\App", false},
        {L"C:\\ProgramData\\Vorlent", false},
        {L"D:\\Temp", false},
        {L"C:\\Users\\bob\\nested-profile\\x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!user_root_refusal(c.root, rules).has_value(), c.allowed) << platform::narrow(c.root);
    // A profile that lies inside a protected folder (a system account's) still keeps its own
    // folders out of Windows.
    EXPECT_TRUE(user_root_refusal(L"C:\\Windows\\System32\\config\\systemprofile\\Temp",
                                  UserRootRules{L"C:\\Windows\\System32\\config\\systemprofile", {L"C:\\Windows"}, {}}));
}

// TEMP pointed at another profile, a program folder, a network share or nowhere: each is
// skipped and named; what lies in the profile is kept in its resolved form.
TEST(ServiceEngineRuns, FoldersOutsideTheProfileAreSkippedAndNamed) {
    const testing::TempDir profile;
    const testing::TempDir elsewhere;
    // The folders are made for real, since the one that is kept comes back in its resolved form.
    std::filesystem::create_directories(profile / "AppData" / "Local" / "Temp");
    std::filesystem::create_directories(elsewhere / "Program Files" / "X");
    std::filesystem::create_directories(elsewhere / "Users" / "Administrator");
    UserRootRules rules;
    // The temporary directory plays the user's profile, and everything under elsewhere lies
    // outside it.
    rules.profile = (profile.path()).native();
    rules.protected_folders = {(elsewhere / "Program Files").native()};
    rules.other_profiles = {(elsewhere / "Users" / "Administrator").native()};
    const std::string kept = platform::path_to_utf8(profile / "AppData" / "Local" / "Temp");
    const ConfinedUserEnv confined = confine_user_folders(
        {{"VORLENT_USER_TEMP", platform::path_to_utf8(elsewhere / "Users" / "Administrator")},
         {"VORLENT_USER_TMP", platform::path_to_utf8(elsewhere / "Program Files" / "X")},
         {"VORLENT_USER_APPDATA", "\\\\attacker\\share"},
         {"VORLENT_USER_LOCALAPPDATA", kept}},
        rules);
    EXPECT_EQ(confined.env, (std::map<std::string, std::string>{{"VORLENT_USER_LOCALAPPDATA", kept}}));
    // Four folders go in, one is kept and three are refused. The refusals follow the map's
    // alphabetical order: APPDATA, TEMP, TMP.
    ASSERT_EQ(confined.refusals.size(), 3u);
    // A share is refused by the form of its path, and the whole text is compared because it quotes
    // the path as it was given.
    EXPECT_EQ(confined.refusals[0], "VORLENT_USER_APPDATA: \\\\attacker\\share: a network or device path is never opened by the service; skipped");
    EXPECT_NE(confined.refusals[1].find("VORLENT_USER_TEMP: "), std::string::npos);
    EXPECT_NE(confined.refusals[1].find("outside the user's profile"), std::string::npos) << confined.refusals[1];
    EXPECT_NE(confined.refusals[2].find("VORLENT_USER_TMP: "), std::string::npos);

    nlohmann::ordered_json result{{"ok", true}, {"bytes_cleaned", 0}, {"errors", {"engine's own"}}};
    report_refusals(result, confined.refusals);
    // The engine's own error stays in front and the three refusals follow it, which makes four;
    // entry 1 is therefore the first refusal with its introduction.
    ASSERT_EQ(result["errors"].size(), 4u);
    EXPECT_EQ(result["errors"][1], "Skipped a folder of yours: " + confined.refusals[0]);
    nlohmann::ordered_json scan{{"ok", true}, {"items", nlohmann::ordered_json::array()}};
    report_refusals(scan, confined.refusals);
    // A result without an error list gets one, here with just the three refusals.
    EXPECT_EQ(scan["errors"].size(), 3u);
}

// Without the caller's token the service does not know whose folders to clean: it refuses the
// run rather than take the folders the request names.
TEST(ServiceEngineRuns, ARunWithoutTheCallersIdentityIsRefused) {
    const testing::TempDir dir;
    dir.write("Temp/gradio/a.bin", "a");
    ipc::ServiceOperations operations;
    register_engine_service_operations(operations);
    const std::map<std::string, std::string> sent{{"VORLENT_USER_TEMP", platform::path_to_utf8(dir / "Temp")}};
    // A client with no process id, token or user; the text is the reason why its identity is
    // unknown and comes back in the replies below.
    const ipc::ClientContext unknown{0, {}, "cannot impersonate the client", {}};
    // A clean is an administrator's, and a token that is not known is no administrator's.
    const auto refused = ipc::dispatch_request(ipc::ops::RunEngine{{"clean", "system.tmp"}, sent}, operations, unknown);
    ASSERT_TRUE(std::holds_alternative<ipc::reply::Err>(refused));
    EXPECT_EQ(std::get<ipc::reply::Err>(refused).message, "This change needs administrator rights.");
    const auto plain = ipc::dispatch_request(ipc::ops::RunEngine{{"scan_custom", "system.tmp"}, sent}, operations, unknown);
    // The streamed clean is handed to the operation itself and not to dispatch_request, so its
    // answer is the one about the identity and not the one about administrator rights.
    const auto streamed = operations.run_engine_stream(ipc::ops::RunEngineStream{{"clean", "system.tmp"}, sent},
                                                       [](const ipc::reply::Event&) { return true; }, unknown);
    for (const auto& reply : {plain, streamed}) {
        const auto* err = std::get_if<ipc::reply::Err>(&reply);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code, "ENGINE");
        EXPECT_EQ(err->message, "Cannot run the cleaning engine for this user: the caller's identity is unknown "
                                "(cannot impersonate the client)");
    }
    // The request named this folder, and the file is still there after all three refusals.
    EXPECT_TRUE(std::filesystem::exists(dir / "Temp/gradio/a.bin"));
}

// Each streamed run in the service has its own engine slot: a cancel from one client (or a
// newer run of another) never ends another client's run.
TEST(ServiceEngineRuns, ACancelReachesOnlyTheCallersRuns) {
    // Nothing resumes the child's suspended thread, so it cannot end by itself, and an ended
    // process can only be the work of a cancel.
    auto start_waiting_child = [] {  // a suspended copy of this program: it runs until killed
        wchar_t own[MAX_PATH];
        GetModuleFileNameW(nullptr, own, MAX_PATH);
        // The path is quoted because it may contain spaces. The string is a local, writable one
        // because CreateProcessW may change the command line it is given.
        std::wstring command = L"\"" + std::wstring(own) + L"\" --gtest_list_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                   &startup, &info));
        // Only the process handle is needed, to kill the child and to see whether it has ended.
        CloseHandle(info.hThread);
        return platform::UniqueHandle(info.hProcess);
    };
    ServiceEngineRuns runs;
    // A slot is begun with the client's process id, by which it is cancelled, and with the user's
    // SID, by which the limit is counted.
    const auto desktop = runs.begin(100, L"S-1-5-21-1-2-3-1001");
    const auto scheduler_elsewhere = runs.begin(200, L"S-1-5-21-1-2-3-1002");
    const auto desktop_engine = start_waiting_child();
    const auto other_engine = start_waiting_child();
    // The slots get the raw handles while the test keeps the owning ones, so it can still look at
    // the processes after they were killed.
    desktop->store(desktop_engine.get());
    scheduler_elsewhere->store(other_engine.get());

    // Process 300 has begun no run, so there is nothing to cancel.
    EXPECT_FALSE(runs.cancel(300));
    EXPECT_TRUE(runs.cancel(100));
    // A wait of zero only looks at the state, so the child must have ended by the time cancel
    // returns.
    EXPECT_EQ(WaitForSingleObject(desktop_engine.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(other_engine.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    runs.cancel_all();  // the service stops
    EXPECT_EQ(WaitForSingleObject(other_engine.get(), 0), WAIT_OBJECT_0);
    runs.end(desktop);
    runs.end(scheduler_elsewhere);
    // An ended run is forgotten: process 200 has nothing left to cancel.
    EXPECT_FALSE(runs.cancel(200));
}

// A user's runs are limited, all its processes together; another user's runs are not held up
// by them, and a run that ends gives its place back.
TEST(ServiceEngineRuns, EachUserRunsAFewAtATime) {
    ServiceEngineRuns runs;
    std::vector<std::shared_ptr<SidecarState>> held;
    // The runs come from processes 100, 101 and so on, all with one SID, so they use up the places
    // together although no process has more than one run.
    for (int i = 0; i < engine_runs_per_user; ++i) held.push_back(runs.begin(100 + i, L"S-1-5-21-1-2-3-1001"));
    for (const auto& slot : held) EXPECT_TRUE(slot);
    // At the limit begin returns an empty pointer at once; it neither waits for a place nor ends
    // an older run.
    EXPECT_FALSE(runs.begin(300, L"S-1-5-21-1-2-3-1001")) << "a further process of the same user";
    // The process id is one already in use above, which shows that the count goes by user alone.
    const auto other_user = runs.begin(100, L"S-1-5-21-1-2-3-1002");
    EXPECT_TRUE(other_user);
    runs.end(held.back());
    EXPECT_TRUE(runs.begin(100, L"S-1-5-21-1-2-3-1001"));
    // The text spells out the limit, so a new value of engine_runs_per_user has to show up here
    // too.
    EXPECT_EQ(engine_runs_limit_text(),
              "Vorlent Service already runs 2 cleaning engine runs for this user; try again when one has ended");
}

// Refused through the operations as well: both kinds of run answer ENGINE with that text.
TEST(ServiceEngineRuns, ARunBeyondTheUsersLimitIsRefusedAtOnce) {
    ipc::ServiceOperations operations;
    register_engine_service_operations(operations);
    const std::wstring user = L"S-1-5-21-1-2-3-1003";
    std::vector<std::shared_ptr<SidecarState>> held;
    // The operations use this process-wide table, so filling it here uses up the places they will
    // look for.
    for (int i = 0; i < engine_runs_per_user; ++i) held.push_back(service_engine_runs().begin(500, user));
    // This client has no token, yet the answer below is about the limit and not about an unknown
    // identity: the place is asked for first.
    ipc::ClientContext client{600, {}, "no token needed to be refused", user};
    // A scan is used because a clean from a client without a token would be turned away earlier,
    // for want of administrator rights.
    const auto plain = ipc::dispatch_request(ipc::ops::RunEngine{{"scan_custom", "system.tmp"}, {}}, operations, client);
    const auto streamed = operations.run_engine_stream(ipc::ops::RunEngineStream{{"scan_custom", "system.tmp"}, {}},
                                                       [](const ipc::reply::Event&) { return true; }, client);
    for (const auto& reply : {plain, streamed}) {
        const auto* err = std::get_if<ipc::reply::Err>(&reply);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code, "ENGINE");
        EXPECT_EQ(err->message, engine_runs_limit_text());
    }
    // The table lives on after the test, and slots left in it would go on counting against this
    // user.
    for (const auto& slot : held) service_engine_runs().end(slot);
}

TEST(ServiceEngineRuns, ReplyDataAndFailedClean) {
    EXPECT_EQ(result_reply_data(R"({"ok":true})"), (nlohmann::ordered_json{{"ok", true}}));
    // Text that is not JSON is not lost or treated as a failure; it is handed on under "raw".
    EXPECT_EQ(result_reply_data("not json"), (nlohmann::ordered_json{{"raw", "not json"}}));
    // The dump is compared as text, so the order of the keys counts. The message appears both as
    // the single error and as the only entry of the list.
    EXPECT_EQ(failed_clean_result("M").dump(), R"({"bytes_cleaned":0,"error":"M","errors":["M"],"ok":false})");
}

// Calls the streaming function directly, without pipe or dispatcher, with a slot and folders that
// belong to the test alone.
class ServiceStream : public ::testing::Test {
protected:
    testing::ElevationOverride not_elevated{false};  // the build tree's engine
    testing::TempDir dir;
    SidecarState slot;
    EnvironmentPairs env() const { return {{"VORLENT_USER_TEMP", platform::path_to_utf8(dir / "Temp")}}; }
};

TEST_F(ServiceStream, EachLineBecomesAnEventThenTheResult) {
    dir.write("Temp/gradio/a.bin", std::string(9, 'a'));
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    // The receiver's return value decides whether the run goes on; true asks for the next event.
    const auto reply = serve_engine_stream({"scan_custom", "ai_temp_files.gradio"}, env(),
                                           [&](const std::string& event, const nlohmann::ordered_json& data) {
                                               events.emplace_back(event, data);
                                               return true;
                                           },
                                           slot);
    ASSERT_TRUE(reply.ok_data) << reply.error_message;
    EXPECT_EQ((*reply.ok_data)["total_bytes"], 9);
    ASSERT_GE(events.size(), 2u);
    // The service's events are named "progress" and "item"; the names that the desktop program's
    // events carry are not used at this level.
    EXPECT_EQ(events.back(), (std::pair<std::string, nlohmann::ordered_json>{"progress", {{"percent", 100}, {"status", "Done"}}}));
    bool item_seen = false;
    for (const auto& [event, data] : events)
        if (event == "item") {
            item_seen = true;
            // Fixes the exact text of an event frame, with the 9 bytes of the file as sizeBytes. A
            // renamed or reordered field would change what the client has to read.
            EXPECT_EQ(ipc::serialize_ipc_response(ipc::reply::Event{event, data}),
                      R"({"status":"event","event":"item","data":{"description":"Uploads and outputs Gradio apps left behind","id":"ai_temp_files.gradio","name":"AI tools - Gradio temporary files","sizeBytes":9}})");
        }
    EXPECT_TRUE(item_seen);
}

TEST_F(ServiceStream, AReceiverThatIsGoneCancelsTheRun) {
    dir.write("Temp/gradio/a.bin", "a");
    // The receiver answers false to the first event it gets, as when the client can no longer be
    // written to, and the run is then ended as a cancel and not reported as an engine error.
    const auto reply = serve_engine_stream({"scan_custom", "ai_temp_files.gradio"}, env(),
                                           [](const std::string&, const nlohmann::ordered_json&) { return false; }, slot);
    EXPECT_FALSE(reply.ok_data);
    EXPECT_EQ(reply.error_code, "CANCELLED");
    EXPECT_EQ(reply.error_message, "Scan was cancelled");
    EXPECT_FALSE(slot.kill());  // nothing left running
}

}  // namespace
}  // namespace vorlent::cleaning

#include "cleaning/engine_service_operations.h"
#include "cleaning/service_engine_runs.h"
#include "ipc/dispatcher.h"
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
    const EnvironmentPairs expected{{"VORLENT_USER_TEMP", "C:\\u\\Temp"},
                                    {"VORLENT_USER_LOCALAPPDATA", "C:\\u\\Local"},
                                    {"VORLENT_USER_PROFILE", "C:\\u"},
                                    {"VORLENT_USER_APPDATA", "C:\\u\\Roaming"}};
    struct Case {
        std::map<std::string, std::string> sent;
        std::vector<std::string> ignored;
    };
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
        EXPECT_EQ(engine_env_for_client(c.sent, from_token, ignored), expected);
        EXPECT_EQ(ignored, c.ignored);
    }
}

TEST(ServiceEngineRuns, ATokenOfThisUserGivesItsKnownFolders) {
    const testing::TempDir dir;
    const testing::KnownFolderOverride roaming(platform::KnownFolder::RoamingAppData, dir / "Roaming");
    platform::UniqueHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, token.put()));
    const auto env = token_user_env(token.get());
    EXPECT_EQ(env.at("VORLENT_USER_APPDATA"), platform::path_to_utf8(dir / "Roaming"));
    EXPECT_EQ(env.at("VORLENT_USER_LOCALAPPDATA"), platform::path_to_utf8(*platform::known_folder(platform::KnownFolder::LocalAppData)));
    EXPECT_EQ(env.at("VORLENT_USER_PROFILE"), platform::path_to_utf8(*platform::known_folder(platform::KnownFolder::Profile)));
    EXPECT_EQ(env.at("VORLENT_USER_TEMP"), platform::get_env("TEMP").value());
}

// Without the caller's token the service does not know whose folders to clean: it refuses the
// run rather than take the folders the request names.
TEST(ServiceEngineRuns, ARunWithoutTheCallersIdentityIsRefused) {
    const testing::TempDir dir;
    dir.write("Temp/gradio/a.bin", "a");
    ipc::ServiceOperations operations;
    register_engine_service_operations(operations);
    const std::map<std::string, std::string> sent{{"VORLENT_USER_TEMP", platform::path_to_utf8(dir / "Temp")}};
    const ipc::ClientContext unknown{0, {}, "cannot impersonate the client"};
    const auto plain = ipc::dispatch_request(ipc::ops::RunEngine{{"clean", "system.tmp"}, sent}, operations, unknown);
    const auto streamed = operations.run_engine_stream(ipc::ops::RunEngineStream{{"clean", "system.tmp"}, sent},
                                                       [](const ipc::reply::Event&) { return true; }, unknown);
    for (const auto& reply : {plain, streamed}) {
        const auto* err = std::get_if<ipc::reply::Err>(&reply);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code, "ENGINE");
        EXPECT_EQ(err->message, "Cannot run the cleaning engine for this user: the caller's identity is unknown "
                                "(cannot impersonate the client)");
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "Temp/gradio/a.bin"));
}

TEST(ServiceEngineRuns, ReplyDataAndFailedClean) {
    EXPECT_EQ(result_reply_data(R"({"ok":true})"), (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(result_reply_data("not json"), (nlohmann::json{{"raw", "not json"}}));
    EXPECT_EQ(failed_clean_result("M").dump(), R"({"bytes_cleaned":0,"error":"M","errors":["M"],"ok":false})");
}

class ServiceStream : public ::testing::Test {
protected:
    testing::ElevationOverride not_elevated{false};  // the build tree's engine
    testing::TempDir dir;
    SidecarState slot;
    EnvironmentPairs env() const { return {{"VORLENT_USER_TEMP", platform::path_to_utf8(dir / "Temp")}}; }
};

TEST_F(ServiceStream, EachLineBecomesAnEventThenTheResult) {
    dir.write("Temp/gradio/a.bin", std::string(9, 'a'));
    std::vector<std::pair<std::string, nlohmann::json>> events;
    const auto reply = serve_engine_stream({"scan_custom", "ai_temp_files.gradio"}, env(),
                                           [&](const std::string& event, const nlohmann::json& data) {
                                               events.emplace_back(event, data);
                                               return true;
                                           },
                                           slot);
    ASSERT_TRUE(reply.ok_data) << reply.error_message;
    EXPECT_EQ((*reply.ok_data)["total_bytes"], 9);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), (std::pair<std::string, nlohmann::json>{"progress", {{"percent", 100}, {"status", "Done"}}}));
    bool item_seen = false;
    for (const auto& [event, data] : events)
        if (event == "item") {
            item_seen = true;
            EXPECT_EQ(data.dump(), R"({"description":"Uploads and outputs Gradio apps left behind","id":"ai_temp_files.gradio","name":"AI tools - Gradio temporary files","sizeBytes":9})");
        }
    EXPECT_TRUE(item_seen);
}

TEST_F(ServiceStream, AReceiverThatIsGoneCancelsTheRun) {
    dir.write("Temp/gradio/a.bin", "a");
    const auto reply = serve_engine_stream({"scan_custom", "ai_temp_files.gradio"}, env(),
                                           [](const std::string&, const nlohmann::json&) { return false; }, slot);
    EXPECT_FALSE(reply.ok_data);
    EXPECT_EQ(reply.error_code, "CANCELLED");
    EXPECT_EQ(reply.error_message, "Scan was cancelled");
    EXPECT_FALSE(slot.kill());  // nothing left running
}

}  // namespace
}  // namespace vorlent::cleaning

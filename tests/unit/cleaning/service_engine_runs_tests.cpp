#include "cleaning/service_engine_runs.h"
#include "platform/text.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

TEST(ServiceEngineRuns, OnlyUserFolderVariablesPass) {
    const auto pairs = filter_engine_env({{"PATH", "C:\\evil"}, {"TEMP", "C:\\x"}, {"", "y"}, {"VORLENT_USER_TEMP", "C:\\t"},
                                          {"VORLENT_USER_APPDATA", "C:\\r"}, {"vorlent_user_tmp", "C:\\lower"}});
    EXPECT_EQ(pairs, (EnvironmentPairs{{"VORLENT_USER_APPDATA", "C:\\r"}, {"VORLENT_USER_TEMP", "C:\\t"}}));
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
    std::map<std::string, std::string> env() const {
        return {{"VORLENT_USER_TEMP", platform::path_to_utf8(dir / "Temp")}, {"PATH", "C:\\nowhere"}};
    }
};

TEST_F(ServiceStream, EachLineBecomesAnEventThenTheResult) {
    dir.write("Temp/gradio/a.bin", std::string(9, 'a'));
    std::vector<std::pair<std::string, nlohmann::json>> events;
    const auto reply = serve_engine_stream({"scan_custom", "ai_temp_files.gradio"}, env(),
                                           [&](const std::string& event, const nlohmann::json& data) {
                                               events.emplace_back(event, data);
                                               return true;
                                           });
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
                                           [](const std::string&, const nlohmann::json&) { return false; });
    EXPECT_FALSE(reply.ok_data);
    EXPECT_EQ(reply.error_code, "CANCELLED");
    EXPECT_EQ(reply.error_message, "Scan was cancelled");
    EXPECT_FALSE(cancel_service_engine_child());  // nothing left running
}

}  // namespace
}  // namespace vorlent::cleaning

/*
 * Checks the path a system clean takes: ids that belong to the service are recognised and split
 * from the user's own, grouped into batches, run one batch at a time through a supplied runner,
 * and merged into a single JSON reply. The same id rule is held against the service's argument
 * check for the whole engine catalogue, so the two cannot drift apart unnoticed. The runner and
 * the environment lookup are lambdas, so nothing is cleaned here. Several replies are compared as
 * exact text, which makes key order part of the expectation.
 */
#include "cleaning/system_ids.h"
#include "engine/catalog.h"
#include "cleaning/service_engine_args.h"

#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

// Ids are compared after trimming blanks and ignoring case. The bare word or the "system." prefix
// is needed, so "systemx" fails. The recycle bin is excluded by its whole id: adding a "2" makes
// it a system id again.
TEST(SystemIds, WhichIdsBelongToTheService) {
    const struct {
        const char* id;
        bool system;
    } cases[] = {{"system", true},           {" SYSTEM.TMP\t", true},         {"system.recycle_bin2", true},
                 {"system.recycle_bin", false}, {"System.Recycle_Bin", false}, {"systemx", false},
                 {"", false},                 {"   ", false},                   {"google_chrome.cache", false}};
    for (const auto& c : cases) EXPECT_EQ(is_system_cleaner_id(c.id), c.system) << "'" << c.id << "'";
    // Splitting matches on the normalised id but hands back the original spelling, and it keeps
    // input order and duplicates: "a.b" comes out twice.
    const auto split = split_system_cleaner_ids({"a.b", " System.Tmp ", "system.recycle_bin", "system.logs", "a.b"});
    EXPECT_EQ(split.system, (std::vector<std::string>{" System.Tmp ", "system.logs"}));
    EXPECT_EQ(split.user, (std::vector<std::string>{"a.b", "system.recycle_bin", "a.b"}));
}

// The service runs exactly what the desktop program sends it: every catalogue id the desktop
// routes there is accepted, every other one is refused.
TEST(SystemIds, TheServiceAcceptsExactlyTheIdsTheDesktopRoutesToIt) {
    // Counts the routed ids, so that an empty catalogue, or one without system ids, cannot let the
    // loop pass without testing a match.
    int routed = 0;
    for (const auto& cleaner : engine::catalog())
        for (const auto& option : cleaner.options) {
            const std::string id = cleaner.id + "." + option.id;
            // A refusal is a returned value, so an empty result means accepted. An id counts as
            // accepted only if both the clean and the custom scan let it through.
            const bool accepted = !refuse_service_engine_args({"clean", id}).has_value() &&
                                  !refuse_service_engine_args({"scan_custom", id}).has_value();
            EXPECT_EQ(accepted, is_system_cleaner_id(id)) << id;
            routed += is_system_cleaner_id(id);
        }
    EXPECT_GT(routed, 0);
}

TEST(SystemIds, CleanBatchesKeepTheSlowOnesApart) {
    // Ordinary ids share the first batch in their input order, and each slow one follows alone:
    // "system.b" joins "system.a" although a slow id stood between them.
    EXPECT_EQ(system_clean_batches({"system.a", " System.TMP ", "system.b", "system.memory_dump"}),
              (std::vector<std::vector<std::string>>{{"system.a", "system.b"}, {" System.TMP "}, {"system.memory_dump"}}));
    // With slow ids only, no empty leading batch is produced.
    EXPECT_EQ(system_clean_batches({"system.updates", "system.user_caches"}),
              (std::vector<std::vector<std::string>>{{"system.updates"}, {"system.user_caches"}}));
    EXPECT_TRUE(system_clean_batches({}).empty());
}

TEST(SystemIds, BatchResultsMerge) {
    EXPECT_EQ(merge_system_clean_batches({std::string(R"({"ok":true,"bytes_cleaned":10})"), std::string(R"({"ok":true,"bytes_cleaned":20})")}),
              R"({"bytes_cleaned":30,"error":"","errors":[],"ok":true})");
    // Five replies give four errors. The two failed replies without a usable message yield one
    // entry between them, the empty text and the number 3 inside "errors" are skipped, and the
    // negative byte count adds 0.
    const auto mixed = nlohmann::ordered_json::parse(merge_system_clean_batches(
        {BatchFailure{"Scan was cancelled"}, std::string(R"({"ok":false})"), std::string(R"({"ok":false,"error":""})"),
         std::string(R"({"ok":true,"errors":["p: in use","",3],"bytes_cleaned":-4})"), std::string("not json")}));
    EXPECT_EQ(mixed["bytes_cleaned"], 0);
    ASSERT_EQ(mixed["errors"].size(), 4u);
    EXPECT_EQ(mixed["errors"][0], "Scan was cancelled");
    EXPECT_EQ(mixed["errors"][1], "System clean batch failed");
    EXPECT_EQ(mixed["errors"][2], "p: in use");
    EXPECT_EQ(mixed["errors"][3].get<std::string>().rfind("Failed to parse system clean result: ", 0), 0u);
    // The sum stops at the largest unsigned 64-bit value: adding 1 must not wrap it round to 0.
    EXPECT_EQ(merge_system_clean_batches({std::string(R"({"ok":true,"bytes_cleaned":18446744073709551615})"),
                                          std::string(R"({"ok":true,"bytes_cleaned":1})")}),
              R"({"bytes_cleaned":18446744073709551615,"error":"","errors":[],"ok":true})");
}

TEST(SystemIds, CleanRunsEveryBatchEvenAfterAFailure) {
    std::vector<std::vector<std::string>> runs;
    const std::string merged = clean_system_items({"system.tmp", "system.logs"}, [&](const std::vector<std::string>& args) -> std::string {
        runs.push_back(args);
        // The call is recorded before the throw, so size 1 means the first batch, "system.logs".
        // Its failure becomes an error entry while "system.tmp" still runs and supplies the 7
        // bytes.
        if (runs.size() == 1) throw EngineRunError("Scan was cancelled");
        return R"({"ok":true,"bytes_cleaned":7,"errors":[]})";
    });
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"clean", "system.logs"}, {"clean", "system.tmp"}}));
    EXPECT_EQ(merged, R"({"bytes_cleaned":7,"error":"","errors":["Scan was cancelled"],"ok":true})");
    // An empty list gets a fixed reply without calling the runner, which is null here.
    EXPECT_EQ(clean_system_items({}, nullptr), R"({"ok":true,"bytes_cleaned":0,"errors":[]})");
}

TEST(SystemIds, EventDataAndForwardedEnvironment) {
    // Missing or wrongly typed fields fall back to defaults instead of throwing: 1.5 is no whole
    // number and gives 0, whereas -3 is kept because sizes are signed. A negative percent becomes
    // 0.
    const auto item = item_from_event_data({{"id", "a"}, {"name", "N"}, {"sizeBytes", -3}});
    EXPECT_EQ(item.size_bytes, -3);
    EXPECT_EQ(item.description, "");
    EXPECT_EQ(item_from_event_data({{"sizeBytes", 1.5}}).size_bytes, 0);
    EXPECT_EQ(progress_from_event_data({{"percent", -1}, {"status", 3}}).percent, 0u);
    EXPECT_EQ(progress_from_event_data({{"percent", 42}, {"status", "x"}}).status, "x");
    const auto env = forward_user_env([](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "TEMP") return "C:\\t";
        if (std::string(name) == "TMP") return "";
        return std::nullopt;
    });
    // A set variable is forwarded under a prefixed name. TMP is present but empty, so it is
    // dropped just like the unset ones.
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"VORLENT_USER_TEMP", "C:\\t"}}));
}

}  // namespace
}  // namespace vorlent::cleaning

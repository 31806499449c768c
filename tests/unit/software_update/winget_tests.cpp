// winget's output: the upgrade listing (table and JSON), the judgement of a run, and the
// arguments of an upgrade or exact-version install.

#include "software/winget.h"
#include "winget_listings.h"

#include <gtest/gtest.h>

namespace vorlent::software {
namespace {

// The package fields a listing test compares, id first although the tables print the name first.
// The defaulted equality lets whole vectors be compared, so the order of the rows is checked too.
struct Row {
    std::string id, name, version, available, source;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.id << " | " << r.name << " | " << r.version << " | " << r.available << " | " << r.source << "}";
}

// Reduces a listing to rows and checks on the way the fields that are the same for each package,
// so a test that calls this covers them as well. The checks are EXPECT because ASSERT does not
// compile in a function that returns a value.
std::vector<Row> rows(const WingetListing& listing) {
    std::vector<Row> out;
    for (const auto& p : listing.packages) {
        EXPECT_EQ(p.channel, "winget");
        EXPECT_EQ(p.publisher, "");
        EXPECT_FALSE(p.skipped);
        EXPECT_FALSE(p.can_direct_install);
        out.push_back({p.id, p.name, p.version, p.available_version, p.source});
    }
    return out;
}

WingetRun run(std::string out, int code = 0, std::string err = {}) { return WingetRun{code, std::move(out), std::move(err)}; }

TEST(WingetListing, EnglishTableWithCutNameCutIdAndExplicitTargeting) {
    const auto listing = parse_winget_listing(run(recorded::english_upgrade_table));
    EXPECT_FALSE(listing.failure);
    EXPECT_EQ(rows(listing),
              (std::vector<Row>{
                  {"7zip.7zip", "7-Zip 22.01 (x64)", "22.01", "25.00", "winget"},
                  {"Microsoft.DotNet.DesktopRuntime.6", "Microsoft Windows Desktop Runtime - 6.0.5 (x6…", "< 6.0.5", "6.0.36", "winget"},
                  {"OpenJS.NodeJS", "Node.js", "Unknown", "20.1.0", "winget"},
                  {"Spotify.Spotify", "Spotify Music", "1.2.3", "1.2.50", "winget"},
              }));
    // An id that the table cut short is reported here and gets no package row: upgrades ask for an
    // exact id with -e, which a shortened one would not match. A cut name does no such harm and
    // stays in the row with its ellipsis.
    EXPECT_EQ(listing.cut_ids, std::vector<std::string>{"Microsoft.Azure.Function"});
}

TEST(WingetListing, ChineseTableReadsLikeTheEnglishOne) {
    const auto listing = parse_winget_listing(run(recorded::chinese_upgrade_table));
    EXPECT_FALSE(listing.failure);
    EXPECT_EQ(rows(listing), (std::vector<Row>{
                                 {"7zip.7zip", "7-Zip 22.01 (x64)", "22.01", "25.00", "winget"},
                                 {"Microsoft.DotNet.DesktopRuntime.6", "Microsoft Windows Desktop Runtime - 6…", "< 6.0.5",
                                  "6.0.36", "winget"},
                             }));
    EXPECT_EQ(listing.cut_ids.size(), 1u);
}

// Packages come back ordered by name without regard to case, and of neighbours with the same id
// the first stays. So "dup a" with 3.0 wins over "Dup B" with 2.0, while "Zed Later" survives with
// the same Dup.Id because "Other" sorts between them. The count line in the middle does not end
// the table.
TEST(WingetListing, RowsBeforeTheHeaderAndRowsWithoutADottedIdAreIgnored) {
    const std::string text = "Early Row  Early.Row 1.0 2.0 winget\n"
                             "Name   Id    Version  Available  Source\n"
                             "Store App  9NBLGGH4NNS1  1.0  2.0  msstore\n"
                             "1 upgrade available.\n"
                             "Dup B  Dup.Id  1.0  2.0  winget\n"
                             "dup a  Dup.Id  1.0  3.0  winget\n"
                             "Other  Other.Id  1.0  2.0  winget\n"
                             "Zed Later  Dup.Id  1.0  2.0  winget\n";
    EXPECT_EQ(rows(parse_winget_listing(run(text))),
              (std::vector<Row>{{"Dup.Id", "dup a", "1.0", "3.0", "winget"},
                                {"Other.Id", "Other", "1.0", "2.0", "winget"},
                                {"Dup.Id", "Zed Later", "1.0", "2.0", "winget"}}));
}

TEST(WingetListing, RunsThatFoundNothingAreEmptyAndOtherFailuresCarryTheirText) {
    struct Case {
        WingetRun run;
        std::optional<std::string> failure;
    };
    // A nonzero exit code alone is no failure: code 5 without any text gives an empty listing.
    // Code 7 with the Chinese sentence is excused by its wording, and code 1 with another message
    // fails with that message, its line end trimmed.
    const std::vector<Case> cases{
        {run(recorded::no_installed_package, recorded::no_installed_package_code), std::nullopt},
        {run(recorded::no_applicable_upgrade, recorded::no_applicable_upgrade_code), std::nullopt},
        {run("", 5), std::nullopt},
        {run("Name Id Version Available Source\n---------------\n", 0), std::nullopt},
        {run("", 1, "Failed when searching source: winget\r\n"), std::string("Failed when searching source: winget")},
        {run("没有可用的升级。", 7), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto listing = parse_winget_listing(c.run);
        EXPECT_TRUE(listing.packages.empty());
        EXPECT_EQ(listing.failure, c.failure) << c.run.stdout_bytes;
    }
}

TEST(WingetListing, JsonRouteReadsUpgradeSourcesAndArrays) {
    const std::string doc = R"({"Upgrade":[{"Id":" A.B ","AvailableVersion":"2","Version":"1","Name":"Zed","Source":"winget"}],
        "Sources":[{"Packages":[{"PackageIdentifier":"C.D","Available":"3"},
                                {"Id":"E.F","Version":"1"},
                                {"Id":"G.H","AvailableVersion":"4","Name":5,"PackageName":"Hidden"}]}]})";
    // The blanks before the document and exit code 9 do not matter. E.F is dropped for want of an
    // available version. The number under G.H's Name does not fall through to PackageName, so the
    // id stands in as the name. A missing version becomes "-" and a missing source "winget".
    EXPECT_EQ(rows(parse_winget_listing(run("  " + doc, 9))),
              (std::vector<Row>{{"C.D", "C.D", "-", "3", "winget"}, {"G.H", "G.H", "-", "4", "winget"},
                                {"A.B", "Zed", "1", "2", "winget"}}));
    // A source that is present but blank stays empty and does not become "winget".
    EXPECT_EQ(rows(parse_winget_listing(run(R"([{"Id":"X.Y","AvailableVersion":"2","Source":" "}])"))),
              (std::vector<Row>{{"X.Y", "X.Y", "-", "2", ""}}));
}

TEST(WingetRuns, JudgementOfExitCodesAndPhrases) {
    struct Case {
        WingetRun run;
        bool success;
        std::string message;
    };
    // A nonzero code still counts as success when the text holds a known phrase, and letter case
    // does not matter. Without text a stock message is used. In the last case the two streams are
    // joined as they are, so both inner blanks remain.
    const std::vector<Case> cases{
        {run("", 0), true, "Update completed."},
        {run("Done\r\n", 0), true, "Done"},
        {run(recorded::no_applicable_upgrade, recorded::no_applicable_upgrade_code), true, "No applicable upgrade found."},
        {run("NO APPLICABLE UPGRADE FOUND", 3), true, "NO APPLICABLE UPGRADE FOUND"},
        {run("Successfully installed", 1), true, "Successfully installed"},
        {run("已成功升级", 1), true, "已成功升级"},
        {run("Installer hash does not match.", 1), false, "Installer hash does not match."},
        {run("", 1), false, "Update failed."},
        {run("out ", 1, " err"), false, "out  err"},
    };
    for (const auto& c : cases) {
        const auto result = judge_winget_run(c.run);
        EXPECT_EQ(result.success, c.success) << c.message;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.exit_code, c.run.exit_code);
    }
}

TEST(WingetRuns, ArgumentsAreFixedAndOptionLikeValuesAreRefused) {
    EXPECT_EQ(winget_upgrade_arguments(" 7zip.7zip ").arguments,
              (std::vector<std::string>{"upgrade", "--id", "7zip.7zip", "-e", "--silent", "--disable-interactivity",
                                        "--no-progress", "--accept-package-agreements", "--accept-source-agreements"}));
    EXPECT_EQ(winget_upgrade_arguments("  ").refusal->message, "Package id is required.");
    EXPECT_TRUE(winget_upgrade_arguments("--override=x").refusal);

    EXPECT_EQ(winget_install_version_arguments("Git.Git", "< 2.0").arguments,
              (std::vector<std::string>{"install", "--id", "Git.Git", "-e", "--version", "2.0", "--silent",
                                        "--disable-interactivity", "--no-progress", "--force",
                                        "--accept-package-agreements", "--accept-source-agreements"}));
    struct Case {
        const char* version;
        std::optional<std::string> installed;
    };
    // One run of leading < and > is stripped, then blanks: "<>1.5" gives 1.5, but "> <1.5" stops
    // at the blank and keeps "<1.5". "-" is what a listing gives for a missing version, and
    // "--force" would be read as an option; both are refused.
    const Case versions[] = {{"<>1.5", "1.5"}, {"> <1.5", "<1.5"}, {"-", std::nullopt}, {"  ", std::nullopt},
                             {"--force", std::nullopt}};
    for (const auto& c : versions) {
        const auto args = winget_install_version_arguments("Git.Git", c.version);
        if (c.installed) {
            ASSERT_FALSE(args.refusal) << c.version;
            EXPECT_EQ(args.arguments[5], *c.installed);
        } else {
            ASSERT_TRUE(args.refusal) << c.version;
            EXPECT_FALSE(args.refusal->success);
            EXPECT_FALSE(args.refusal->exit_code);
        }
    }
    EXPECT_EQ(winget_install_version_arguments("", "1.0").refusal->message, "Package id and version are required for rollback.");
    EXPECT_TRUE(winget_install_version_arguments("-x", "1.0").refusal);
}

TEST(WingetRuns, IdColumnIsTheDottedTokenFurthestRightWithThreeWordsAfterIt) {
    // v1.2 and x.y belong to the name and have dots too, so the first dotted word will not do.
    // 1.2.3 is further right but has two words after it; Vendor.Tool has three.
    const std::string row = "Tool v1.2 for x.y  Vendor.Tool  1.2.3  1.3.0  winget";
    const auto id = find_id_column(row);
    ASSERT_TRUE(id);
    EXPECT_EQ(row.substr(id->begin, id->end - id->begin), "Vendor.Tool");
    // These three rows have enough words after the token, so it is the dot at the start, at the
    // end or doubled that rules it out.
    EXPECT_FALSE(find_id_column("Name .Lead 1 2 3"));
    EXPECT_FALSE(find_id_column("Name Trail. 1 2 3"));
    EXPECT_FALSE(find_id_column("Name A..B 1 2 3"));
    EXPECT_FALSE(find_id_column("Name A.B 1 2"));
}

}  // namespace
}  // namespace vorlent::software

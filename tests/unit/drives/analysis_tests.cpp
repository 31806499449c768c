#include "disk/disk_analysis.h"

#include "platform/compiler_warnings.h"
#include "platform/console_text.h"
#include "recorded_outputs.h"
#include "recording_app.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlent::disk {
namespace {

using vorlent::testing::StandinScript;

// Reads two digits at a time as one byte, so "beed" becomes the bytes 0xBE 0xED. A lone digit at
// the end is dropped.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    // Written as i + 1 < size because size - 1 would wrap round to a huge limit for an empty
    // string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// A Chinese system's console: code page 936 for both ANSI and OEM.
std::string decode_as_chinese_system(std::string_view bytes) { return platform::decode_console_output(bytes, 936, 936); }

// The label says nothing about the media, so tests using this drive see the media type come from
// the query or the report. The 400 free bytes turn up again where no other source gives a
// free-space figure.
const DiskVolume fixed_data{"D:", "Data", "NTFS", 1'000, 400, "fixed", true};

// A hard disk starts at 100 and loses its percentage, then another 8 once work is advised, with 40
// as the floor: 7 percent gives 100 - 7 - 8 = 85, and 95 percent stops at 40. Unknown media starts
// at 96 instead, so 3.5 percent leaves 92.5.
TEST(DriveHealth, ScoreAndRecommendationFollowMediaAndFragmentation) {
    struct Case {
        const char* media;
        double pct;
        // A set flag is enough to advise work at a low percentage: a hard disk at 2 percent gets
        // 100 - 2 - 8 = 90 and "optimize".
        bool rec;
        bool eligible;
        HealthVerdict expected;
    };
    const Case cases[] = {
        {"hdd", 50, true, false, {90, "good"}},  // not listed or not optimizable
        {"ssd", 30, true, false, {90, "good"}},
        {"usb", 80, true, true, {90, "good"}},
        {"ssd", 3, false, true, {94, "good"}},
        {"ssd", 12, false, true, {78, "retrim"}},
        {"ssd", 10, false, true, {78, "retrim"}},
        {"ssd", 0, true, true, {78, "retrim"}},
        {"hdd", 0, false, true, {100, "good"}},
        {"hdd", 4.6, false, true, {95, "good"}},
        {"hdd", 4.5, false, true, {96, "good"}},  // 95.5 rounds away from zero
        {"hdd", 7, false, true, {85, "optimize"}},
        {"hdd", 30, false, true, {62, "defrag"}},
        {"hdd", 95, false, true, {40, "defrag"}},
        {"hdd", 2, true, true, {90, "optimize"}},
        {"hdd", 150, false, true, {40, "defrag"}},
        {"unknown", 0, false, true, {96, "good"}},
        {"unknown", 0, true, true, {82, "retrim"}},
        {"unknown", 6, false, true, {82, "optimize"}},
        {"unknown", 12, false, true, {82, "defrag"}},
        {"unknown", 30, false, true, {82, "defrag"}},
        {"unknown", 3.5, false, true, {93, "good"}},  // 92.5 rounds to 93
        {"unknown", -4, false, true, {96, "good"}},
    };
    for (const auto& c : cases) {
        // The inputs are streamed out because a failure in any row is reported at this same line.
        EXPECT_EQ(score_volume(c.media, c.pct, c.rec, c.eligible), c.expected)
            << c.media << " pct " << c.pct << " rec " << c.rec << " eligible " << c.eligible;
    }
}

// The number nearest before the percent sign wins, so "Pass 2: 45%" reads 45 and not the pass
// number. Without a sign the first number in the text is taken.
TEST(DriveHealth, NumberBeforePercentSign) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"Pass 2: 45%", 45.0},
        {"45 %", 45.0},
        {"100.0%", 100.0},
        {"% done and nothing else", std::nullopt},
        {"Volume fragmentation = 12%", 12.0},
        {"Largest free space size = 210.55 GB", 210.55},
        {"version 1.2.3 at 40%", 40.0},  // a run with two points does not read
        {".5%", 0.5},
        {"5.%", 5.0},
        {"no digits", std::nullopt},
        {"trailing 77", 77.0},
        {"first 3 then 4", 3.0},  // a remembered number wins over the run at the end
        {"\xE7\xAC\xAC 1 \xE9\x81\x8D: 30%", 30.0},
    };
    // Comparing optionals keeps "no number found" apart from a number that happens to be 0.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_percent_before_sign(text), expected) << text;
}

// The three texts carry the same figures, so one set of expectations covers both languages and the
// decoding from code page 936.
TEST(DriveHealth, FiguresFromTheOptimisersReportInBothLanguages) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"English", recorded::english_report},
        {"Chinese", recorded::chinese_report},
        {"Chinese in code page 936", decode_as_chinese_system(from_hex(recorded::chinese_report_gbk_hex))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "Total fragmented space = 40%" speaks of fragmented space, not of fragmentation.
        EXPECT_EQ(find_keyword_number(c.text, fragmentation_words), 12.0);
        EXPECT_EQ(find_keyword_number(c.text, average_fragments_words), 1.07);
        EXPECT_EQ(find_keyword_number(c.text, largest_free_words), 210.55);
        EXPECT_EQ(find_keyword_number(c.text, fragmented_files_words), 5321.0);
        EXPECT_EQ(find_keyword_number(c.text, mft_words), 2.0);
        EXPECT_EQ(find_keyword_number(c.text, average_free_space_words), 64.0);
    }
    // The number has to stand on the keyword's own line: the 9 on the next line must not be
    // credited to fragmentation.
    EXPECT_EQ(find_keyword_number("Fragmentation: none reported\r\nnothing here 9%", fragmentation_words), std::nullopt);
}

TEST(DriveHealth, VolumeQueryObject) {
    const auto full = parse_wmi_defrag_analysis(recorded::volume_query_json);
    // Ends the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->defrag_recommended);
    EXPECT_EQ(full->percent_fragmentation, 12.4);
    EXPECT_EQ(full->average_free_space_per_extent, 67108864u);
    EXPECT_EQ(full->largest_free_extent, 226079457280u);
    EXPECT_EQ(full->free_space_bytes, 431826239488u);
    EXPECT_EQ(full->media_type, "hdd");
    EXPECT_EQ(full->bus_type, "SATA");
    EXPECT_EQ(full->volume_label, "Data");

    // Unknown keys are passed over, and missing ones leave their fields at the defaults, here
    // false and 0.
    const auto sparse = parse_wmi_defrag_analysis(R"({"mediaType":"ssd","unknownKey":[1,2],"percentFragmentation":3})");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->media_type, "ssd");
    EXPECT_EQ(sparse->percent_fragmentation, 3.0);
    EXPECT_FALSE(sparse->defrag_recommended);
    EXPECT_EQ(sparse->largest_free_extent, 0u);

    // One bad value refuses the whole object, so the analysis falls back on the report instead of
    // mixing in half-read figures.
    const std::pair<const char*, const char*> refused[] = {
        {"a key given twice", R"({"mediaType":"ssd","mediaType":"hdd"})"},
        {"a flag as text", R"({"defragRecommended":"true"})"},
        {"a negative count", R"({"largestFreeExtent":-1})"},
        {"a fractional count", R"({"freeSpaceBytes":1.5})"},
        {"a number as text", R"({"percentFragmentation":"12"})"},
        {"text after the object", R"({"mediaType":"ssd"} trailing)"},
        {"not an object", R"([1,2])"},
        {"nothing", ""},
        {"PowerShell's error instead", "Get-CimInstance : Invalid class"},
    };
    for (const auto& [name, text] : refused) EXPECT_FALSE(parse_wmi_defrag_analysis(text)) << name;
    // Duplicates are judged per object: "a" stands in two separate nested objects, and that is
    // accepted.
    EXPECT_TRUE(parse_wmi_defrag_analysis(R"({"busType":"NVMe","nested":{"a":1},"other":{"a":2}})"));
}

// Several rows make two rules disagree to show which comes first: the removable drive is "usb"
// although the query says "ssd", and a USB bus overrides the query's "hdd".
TEST(DriveHealth, MediaTypeTakesTheFirstRuleThatApplies) {
    const DiskVolume removable{"E:", "SSD stick", "exFAT", 10, 5, "removable", false};
    const DiskVolume ssd_label{"D:", "Samsung SSD", "NTFS", 10, 5, "fixed", true};
    // Fills only the three fields these rows vary and leaves the figures at their defaults.
    const auto quick = [](std::string media, std::string bus, std::string label = {}) {
        WmiDefragAnalysis analysis;
        analysis.media_type = std::move(media);
        analysis.bus_type = std::move(bus);
        analysis.volume_label = std::move(label);
        return std::optional<WmiDefragAnalysis>(analysis);
    };
    struct Case {
        const char* name;
        std::optional<DiskVolume> listed;
        std::optional<WmiDefragAnalysis> quick;
        std::string report;
        const char* expected;
    };
    const Case cases[] = {
        {"removable drive", removable, quick("ssd", "SATA"), "", "usb"},
        {"USB bus", fixed_data, quick("hdd", "USB"), "", "usb"},
        {"media type from the query", fixed_data, quick(" HDD ", "SATA"), "", "hdd"},
        {"NVMe bus", fixed_data, quick("unknown", "NVMe"), "", "ssd"},
        {"query's label", fixed_data, quick("unknown", "SATA", "系统固态"), "", "ssd"},
        {"listed label", ssd_label, std::nullopt, "", "ssd"},
        {"report says solid state", fixed_data, std::nullopt, recorded::english_report, "ssd"},
        {"report says hard disk in Chinese", fixed_data, std::nullopt, recorded::chinese_report, "hdd"},
        {"nothing known", std::nullopt, std::nullopt, "", "unknown"},
    };
    // The query's media type is matched without regard to case or outer spaces, so " HDD " gives
    // "hdd". An "unknown" does not end the search but passes it on to the bus and the labels.
    for (const auto& c : cases) EXPECT_EQ(detect_media_type(c.listed, c.quick, c.report), c.expected) << c.name;
}

// Both reports say 12 percent and only the media type read from them differs: the solid-state
// drive scores 78 and gets a retrim, the hard disk 100 - 12 - 8 = 80 and a defrag.
TEST(DriveHealth, AnalysisFromTheReportAloneWhenTheQueryFails) {
    const VolumeAnalysis english = build_volume_analysis("D:", fixed_data, std::nullopt, recorded::english_report);
    EXPECT_EQ(english.media_type, "ssd");
    EXPECT_EQ(english.fragmented_percent, 12.0);
    EXPECT_EQ(english.average_fragments_per_file, 1.07);
    EXPECT_TRUE(english.defrag_recommended);  // at least 5 percent
    EXPECT_EQ(english.largest_free_space_bytes, 210u);
    EXPECT_EQ(english.fragmented_file_count, 5321u);
    EXPECT_EQ(english.mft_fragmentation_percent, 2.0);
    EXPECT_EQ(english.average_free_space_per_extent_bytes, 64u);
    EXPECT_EQ(english.health_score, 78);
    EXPECT_EQ(english.recommendation, "retrim");
    EXPECT_TRUE(english.needs_optimization);
    EXPECT_EQ(english.summary, "");

    const std::string chinese_text = decode_as_chinese_system(from_hex(recorded::chinese_report_gbk_hex));
    const VolumeAnalysis chinese = build_volume_analysis("D:", fixed_data, std::nullopt, chinese_text);
    EXPECT_EQ(chinese.media_type, "hdd");
    EXPECT_EQ(chinese.fragmented_percent, 12.0);
    EXPECT_EQ(chinese.health_score, 80);
    EXPECT_EQ(chinese.recommendation, "defrag");
}

// With neither query nor report the fragmentation counts as 0 percent, so the score rests on media
// type and eligibility alone.
TEST(DriveHealth, AnalysisWithoutAnySource) {
    struct Case {
        const char* name;
        std::optional<DiskVolume> listed;
        const char* media;
        std::uint8_t score;
        // The listed free space stands in for the largest free block; without a listed drive it is
        // 0.
        std::uint64_t largest;
    };
    const Case cases[] = {
        {"eligible drive of unknown media", fixed_data, "unknown", 96, 400},
        {"fixed drive labelled SSD", DiskVolume{"D:", "NVMe system", "NTFS", 10, 7, "fixed", true}, "ssd", 94, 7},
        {"USB stick", DiskVolume{"E:", "", "FAT32", 10, 3, "removable", false}, "usb", 90, 3},
        {"drive not in the list", std::nullopt, "unknown", 90, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VolumeAnalysis analysis = build_volume_analysis("D:", c.listed, std::nullopt, "");
        EXPECT_EQ(analysis.media_type, c.media);
        EXPECT_EQ(analysis.health_score, c.score);
        EXPECT_EQ(analysis.recommendation, "good");
        EXPECT_FALSE(analysis.needs_optimization);
        EXPECT_FALSE(analysis.defrag_recommended);
        EXPECT_EQ(analysis.fragmented_percent, 0.0);
        EXPECT_EQ(analysis.largest_free_space_bytes, c.largest);
        // A missing MFT figure stays empty, so it can be told from a measured 0.
        EXPECT_FALSE(analysis.mft_fragmentation_percent);
    }
}

// The sources disagree, the query with hdd and 12.4 percent, the report with solid state and 12,
// so the results show which one was used. The query gives no count of fragmented files, so that
// comes from the report.
TEST(DriveHealth, QueryFiguresComeFirstAndTheReportFillsTheRest) {
    const auto quick = parse_wmi_defrag_analysis(recorded::volume_query_json);
    const VolumeAnalysis analysis = build_volume_analysis("D:", fixed_data, quick, recorded::english_report);
    EXPECT_EQ(analysis.media_type, "hdd");
    EXPECT_EQ(analysis.fragmented_percent, 12.4);
    EXPECT_EQ(analysis.largest_free_space_bytes, 226079457280u);
    EXPECT_EQ(analysis.average_free_space_per_extent_bytes, 67108864u);
    EXPECT_EQ(analysis.fragmented_file_count, 5321u);
    EXPECT_EQ(analysis.health_score, 80);  // 100 - 12.4 = 87.6 -> 88, less 8
    EXPECT_EQ(analysis.recommendation, "defrag");

    // A largest extent of 0 counts as not given. The report's figure is next in line, and the
    // query's total free space follows when there is no report.
    WmiDefragAnalysis without_extent = *quick;
    without_extent.largest_free_extent = 0;
    EXPECT_EQ(build_volume_analysis("D:", fixed_data, without_extent, "").largest_free_space_bytes, 431826239488u);
    EXPECT_EQ(build_volume_analysis("D:", fixed_data, without_extent, recorded::english_report).largest_free_space_bytes,
              210u);
}

// The two outputs are joined by a line feed. A failed run still gives a report if its standard
// output holds text; if that is blank, there is none, even with text in the error output.
TEST(DriveHealth, ReportTextOfAnAnalysisRun) {
    EXPECT_EQ(analysis_report_text(0, "out", "err"), "out\nerr");
    EXPECT_EQ(analysis_report_text(0, "", ""), "\n");
    EXPECT_EQ(analysis_report_text(1, "  \r\n", "The parameter is incorrect."), std::nullopt);
    EXPECT_EQ(analysis_report_text(1, "partial", ""), "partial\n");
}

TEST(DriveHealth, QueryScriptTakesTheDriveFromItsEnvironment) {
    const std::string_view script = quick_query_script;
    EXPECT_NE(script.find("$drive = [string]$env:VORLENT_DRIVE\n"), std::string_view::npos);
    // The script travels as one command-line argument, where a double quote would need escaping,
    // so it has to do without.
    EXPECT_EQ(script.find('"'), std::string_view::npos);
    EXPECT_NE(script.find("ConvertTo-Json -Compress"), std::string_view::npos);
}

// The analysis with its tools answered by stand-ins; the drives are this machine's own.
class DriveAnalysisRun : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so answers and recorded calls belong to
    // that test's own object.
    StandinScript tools;
};

// The score of 80 also proves the lookup: a drive missing from the list would come out at 90 and
// "good".
TEST_F(DriveAnalysisRun, LowerCaseDriveIsFoundInTheListAndScored) {
    tools.record_env("VORLENT_DRIVE");
    // The line end after the JSON is accepted, while other text after the object would refuse it.
    tools.answer("powershell", {{"argsContain", {"-Command"}}, {"stdout", recorded::volume_query_json + "\r\n"}});
    tools.answer("defrag", {{"args", {"c:", "/A", "/V"}}, {"stdout", recorded::english_report}});

    const VolumeAnalysis analysis = analyze_volume_quick("c:", true);
    EXPECT_EQ(analysis.letter, "c:");
    EXPECT_EQ(analysis.media_type, "hdd");
    EXPECT_EQ(analysis.health_score, 80);
    EXPECT_EQ(analysis.recommendation, "defrag");
    EXPECT_TRUE(analysis.needs_optimization);
    EXPECT_EQ(analysis.fragmented_file_count, 5321u);
    EXPECT_EQ(analysis.mft_fragmentation_percent, 2.0);

    // The script is the same fixed text for every drive; the drive is only in its environment.
    const auto query = tools.calls("powershell");
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0]["args"], nlohmann::ordered_json({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                                std::string(quick_query_script)}));
    EXPECT_EQ(query[0]["env"]["VORLENT_DRIVE"], "c:");
    EXPECT_EQ(tools.calls("defrag").size(), 1u);
}

// File and MFT figures come from the optimiser's report, so a run without it leaves them at 0 and
// empty.
TEST_F(DriveAnalysisRun, QuickAnalysisSkipsTheOptimiser) {
    tools.answer("powershell", {{"stdout", recorded::volume_query_json}});
    const VolumeAnalysis analysis = analyze_volume_quick("C:\\", false);
    EXPECT_EQ(analysis.letter, "C:");
    EXPECT_EQ(analysis.fragmented_file_count, 0u);
    EXPECT_FALSE(analysis.mft_fragmentation_percent);
    EXPECT_TRUE(tools.calls("defrag").empty());
}

TEST_F(DriveAnalysisRun, ChineseReportInTheAnsiCodePage) {
    tools.answer("powershell", {{"stderr", "Get-CimInstance : Invalid class"}, {"exitCode", 1}});
    // Given as hex because JSON text has to be UTF-8, which code page 936 output is not.
    tools.answer("defrag", {{"stdoutHex", recorded::chinese_report_gbk_hex}});

    AnalysisTools chinese_console;
    // Replaces the decoder so that the result does not depend on the code page of the machine
    // running the test.
    chinese_console.decode = decode_as_chinese_system;
    const VolumeAnalysis analysis = analyze_volume_quick("C:", true, chinese_console);
    EXPECT_EQ(analysis.media_type, "hdd");
    EXPECT_EQ(analysis.fragmented_percent, 12.0);
    EXPECT_EQ(analysis.average_fragments_per_file, 1.07);
    EXPECT_EQ(analysis.health_score, 80);
    EXPECT_EQ(analysis.recommendation, "defrag");
}

// An optimizable drive of unknown media at 0 percent scores 96. This needs a C: drive whose label
// does not hint at an SSD.
TEST_F(DriveAnalysisRun, EveryToolFailingLeavesTheDriveListsView) {
    tools.answer("powershell", {{"exitCode", 2}});
    tools.answer("defrag", {{"stderr", "The parameter is incorrect."}, {"exitCode", 1}});
    const VolumeAnalysis analysis = analyze_volume_quick("C:", true);
    EXPECT_EQ(analysis.media_type, "unknown");
    EXPECT_EQ(analysis.health_score, 96);
    EXPECT_EQ(analysis.recommendation, "good");
    EXPECT_FALSE(analysis.defrag_recommended);
    EXPECT_GT(analysis.largest_free_space_bytes, 0u);  // the listed free space
}

// The error line of 1,026 bytes given 4,096 times comes to 4,202,496 bytes.
TEST_F(DriveAnalysisRun, ChattyToolIsReadWhileItRuns) {
    // Far more error output than a pipe holds: read only at exit, the query would stall
    // until its limit and be lost.
    // A long text goes to the new string's own allocation; GCC takes it for the inline buffer.
    VORLENT_GCC_FALSE_BOUNDS_BEGIN
    tools.answer("powershell", {{"stderr", std::string(1024, 'w') + "\r\n"},
                                {"stderrRepeat", 4096},
                                {"stdout", recorded::volume_query_json}});
    VORLENT_GCC_FALSE_BOUNDS_END
    const VolumeAnalysis analysis = analyze_volume_quick("C:", false);
    // The report was not asked for, so 12.4 can only come from the query's output; a lost query
    // would leave 0.
    EXPECT_EQ(analysis.fragmented_percent, 12.4);
}

// The first two texts begin with a valid drive, so a check of the start alone would let them
// through. The refusal repeats the text as it came.
TEST_F(DriveAnalysisRun, CommandRefusesAnythingButADrive) {
    app::CommandTable table;
    register_disk_analysis_commands(table);
    const app::CommandRow* row = table.find("analyze_disk_volume");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode, app::CommandMode::Async);
    EXPECT_EQ(row->task_failure_prefix, "Disk analysis task failed: ");

    testing::RecordingApp app;
    for (const char* letter : {"C:'; Remove-Item -Recurse C:\\ #", "C: /X", "", "CC:"}) {
        const nlohmann::ordered_json payload = {{"letter", letter}};
        app::CommandArgs args("analyze_disk_volume", payload, row->params);
        app::CommandContext ctx(app, "analyze_disk_volume");
        try {
            // Runs the body on the test's own thread, so the failure can be caught here although
            // the row is marked Async.
            row->body(args, ctx);
            ADD_FAILURE() << "accepted " << letter;
        } catch (const app::CommandFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), std::string("Invalid drive: ") + letter);
        }
    }
    EXPECT_TRUE(tools.calls().empty());
}

}  // namespace
}  // namespace vorlent::disk

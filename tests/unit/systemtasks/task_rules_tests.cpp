// System tasks: the catalog, the command of each id, the line rules, the kept output and
// every outcome text of the desktop program's runs (here and through the service) and of
// the service's own replies.

#include "performance/system_task_rules.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace vorlent::performance {
namespace {

// The whole JSON is compared, so an added task, a swapped order or a renamed key fails here. In
// ordered_json an object keeps its members as a sequence, so the key order counts in the
// comparison too.
TEST(SystemTaskCatalog, ListsTheTwoTasksInOrderWithTheirKeys) {
    // Starts as an explicit array, so that an empty catalog would compare as [] and not as null.
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const auto& task : list_system_tasks()) listed.push_back(to_json(task));
    EXPECT_EQ(listed,
              nlohmann::ordered_json::parse(R"([{"id":"flush_dns","titleKey":"sysTaskFlushDns","descKey":"sysTaskFlushDnsDesc","requiresAdmin":false,"estimatedMinutes":1},)"
              R"({"id":"delivery_optimization","titleKey":"sysTaskDelivery","descKey":"sysTaskDeliveryDesc","requiresAdmin":true,"estimatedMinutes":5}])"));
}

// The tool folders are passed in, so a temporary directory can play the Windows folder. The steps
// build on each other: first there is no Dism.exe, then one in System32, then a second one in
// Sysnative.
TEST(SystemTaskCommand, EachIdRunsItsToolByFullPath) {
    testing::TempDir windows;
    // The folder stays empty at first. The commands for ipconfig and powershell are built all the
    // same, so of the three tools only DISM is looked for on disk.
    std::filesystem::create_directories(windows.path() / "System32");
    const TaskToolFolders folders{windows.path(), windows.path() / "System32"};

    auto dns = build_task_command("flush_dns", folders);
    ASSERT_TRUE(dns.command);
    EXPECT_EQ(dns.command->program, windows.path() / "System32" / "ipconfig.exe");
    EXPECT_EQ(dns.command->arguments, std::vector<std::wstring>{L"/flushdns"});

    auto delivery = build_task_command("delivery_optimization", folders);
    ASSERT_TRUE(delivery.command);
    EXPECT_EQ(delivery.command->program, windows.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    ASSERT_EQ(delivery.command->arguments.size(), 6u);
    // The script sets UTF-8 output before anything can be printed, so later text, errors included,
    // comes out in that encoding. The Stop preference makes a failing cmdlet end the script
    // instead of letting it go on as if nothing had happened.
    EXPECT_EQ(delivery.command->arguments.back(),
              L"[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false);$ErrorActionPreference='Stop';"
              L"Delete-DeliveryOptimizationCache -Force");

    // No DISM anywhere: the chosen path is named.
    auto missing = build_task_command("winsxs_cleanup", folders);
    // A result holds either a command or a failure text. The id winsxs_cleanup is not in the
    // catalog above but still has a command, since the service's runner accepts it.
    EXPECT_FALSE(missing.command);
    EXPECT_EQ(missing.failure, "DISM not found: " + (windows.path() / "System32" / "Dism.exe").string());

    // Any content will do, as the file only has to exist and is not run here. The temporary stream
    // closes at the end of this statement, so the file is in place before the next call.
    std::ofstream(windows.path() / "System32" / "Dism.exe") << "x";
    auto dism = build_task_command("winsxs_cleanup", folders);
    ASSERT_TRUE(dism.command);
    EXPECT_EQ(dism.command->program, windows.path() / "System32" / "Dism.exe");
    EXPECT_EQ(dism.command->working_dir, windows.path() / "System32");
    EXPECT_EQ(dism.command->arguments,
              (std::vector<std::wstring>{L"/Online", L"/Cleanup-Image", L"/StartComponentCleanup", L"/NoRestart"}));

    // A 32-bit program's view of the 64-bit system folder wins when it is there.
    std::filesystem::create_directories(windows.path() / "Sysnative");
    // The System32 copy is still there, so this step shows a preference between two files and not
    // a fallback to the only one.
    std::ofstream(windows.path() / "Sysnative" / "Dism.exe") << "x";
    EXPECT_EQ(build_task_command("winsxs_cleanup", folders).command->program, windows.path() / "Sysnative" / "Dism.exe");

    // Ids must match exactly: the empty text, another case and a trailing blank are all unknown.
    // The id is repeated unchanged at the end of the failure text, and "cmd /c calc" gives no
    // command instead of being taken for one.
    for (const char* id : {"", "FLUSH_DNS", "cmd /c calc", "flush_dns "}) {
        auto unknown = build_task_command(id, folders);
        EXPECT_FALSE(unknown.command) << id;
        EXPECT_EQ(unknown.failure, std::string("Unknown system task: ") + id);
    }
}

// Only whitespace may stand between the number and the sign. In "Step 2 of 5: 40.5%" the 2 and the
// 5 are followed by other text, so the scan passes them and finds 40.5. A figure above 100 is cut
// to 100. Tab, form feed and CR count as whitespace here, a vertical tab does not.
TEST(SystemTaskLines, PercentIsTheFirstNumberBeforeAPercentSign) {
    const struct {
        const char* line;
        // Empty means that no percent was found, which differs from the real 0 that "0%" gives.
        std::optional<double> percent;
    } cases[] = {
        {"150 %", 100},
        {"Step 2 of 5: 40.5%", 40.5},
        {"7\v%", std::nullopt},
        {"7\t\f\r %", 7},
        {"[=====     45.3%     =====]", 45.3},
        {"5.%", 5},
        {"no figure here", std::nullopt},
        {"100", std::nullopt},
        {"%12", std::nullopt},
        {"1.2.3%", 3},  // the number is "1.2"; the scan goes on after it and finds "3"
        {"0%", 0},
    };
    for (const auto& c : cases) {
        auto got = parse_progress_percent(c.line);
        // Has to be an ASSERT: it leaves the test on a mismatch, so the step below can read both
        // optionals without a further check.
        ASSERT_EQ(got.has_value(), c.percent.has_value()) << c.line;
        if (got) {
            EXPECT_NEAR(*got, *c.percent, 1e-9) << c.line;
        }
    }
}

// Each line is put to all three checks, so a row also proves the kinds a line does not belong to.
// Lines made only of dashes, equals signs and blanks fall under the DNS check, not under the bar
// check.
TEST(SystemTaskLines, BarsBannersAndBoilerplateInEnglishAndChinese) {
    const struct {
        const char* line;
        // The expected results of is_progress_bar_line, is_dism_log_hint and is_dns_flushed_line,
        // in this order. A row with three false values is ordinary text, such as "Error: 5", which
        // the tail must keep.
        bool bar, dism, dns;
    } cases[] = {
        {"[==========  45.0%  ==========]", true, false, false},
        {"  [=                          5.0%                           ]  ", true, false, false},
        {"Downloaded 45%", false, false, false},
        {"a = 10%", false, false, false},  // one "=" in seven characters is no bar
        {"Deployment Image Servicing and Management tool", false, true, false},
        {"Version: 10.0.19041.1", false, true, false},
        {"Image Version: 10.0.19045.2965", false, true, false},
        {"The DISM log file can be found at C:\\Windows\\Logs\\DISM\\dism.log", false, true, false},
        {"部署映像服务和管理工具", false, true, false},
        {"映像版本: 10.0.19045.2965", false, true, false},
        {"可以在 C:\\Windows\\Logs\\DISM\\dism.log 上找到 DISM 日志文件", false, true, false},
        {"Windows IP Configuration", false, false, true},
        {"Successfully flushed the DNS Resolver Cache.", false, false, true},
        {"Windows IP 配置", false, false, true},
        {"已成功刷新 DNS 解析缓存。", false, false, true},
        {"-------------", false, false, true},
        {" = = - ", false, false, true},
        {"Error: 5", false, false, false},
        {"Access is denied.", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_progress_bar_line(c.line), c.bar) << c.line;
        EXPECT_EQ(is_dism_log_hint(c.line), c.dism) << c.line;
        EXPECT_EQ(is_dns_flushed_line(c.line), c.dns) << c.line;
    }
}

// Traced for a limit of 2: the input splits into a, b, blank, b, c. The blank is dropped, the
// second b equals the line kept before it and goes as well, which leaves a, b, c, and the last two
// are b and c. So a blank between two equal lines does not save the repeat.
TEST(SystemTaskLines, TailKeepsTheLastMeaningfulLines) {
    EXPECT_EQ(tail_output_lines("a\r\nb\n\nb\nc", 2), "b\nc");
    EXPECT_EQ(tail_output_lines("a\r\nb\n\nb\nc", 10), "a\nb\nc");  // a repeat only counts once in a row
    EXPECT_EQ(tail_output_lines("b\na\nb", 10), "b\na\nb");
    // Output with nothing but boilerplate gives an empty text. The outcome texts rely on this, as
    // an empty tail selects the wording that names only the exit code.
    EXPECT_EQ(tail_output_lines("Windows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n", 4), "");
    // The bar ends with a bare CR, so "Error: 5" has to be seen as a line of its own. Filtering
    // comes before counting: the log hint at the end takes none of the four places, and both error
    // lines stay.
    EXPECT_EQ(tail_output_lines("Deployment Image Servicing and Management tool\r\nVersion: 10.0\r\n\r\n"
                                "[===  45.0%  ===]\rError: 5\r\n\r\nAccess is denied.\r\n\r\n"
                                "The DISM log file can be found at C:\\Windows\\Logs\\DISM\\dism.log\r\n",
                                4),
              "Error: 5\nAccess is denied.");
    EXPECT_EQ(tail_output_lines("", 4), "");
}

// Feeds the chunks to one splitter in turn and then finishes it, as a reader of a pipe would.
// Without the finish call a last line that has no end would be lost: "a\n\nb" would give only a
// and the blank line.
std::vector<std::string> split(std::initializer_list<std::string_view> chunks) {
    TaskLineSplitter splitter;
    std::vector<std::string> lines;
    const auto keep = [&](std::string_view line) {
        // The line comes as a view, so it is copied to keep it beyond the call.
        lines.emplace_back(line);
        // True asks for more lines. A false result makes feed stop, as the end of the next test
        // shows.
        return true;
    };
    for (auto chunk : chunks) splitter.feed(chunk, keep);
    splitter.finish(keep);
    return lines;
}

// The splitter has to remember a CR that closes a chunk. With "a\r" and then "\nb\r", the LF that
// opens the second chunk belongs to the CR before it; taken as a line end of its own, it would put
// a blank line between a and b. Blank lines that are really there are passed on, as filtering them
// is not the splitter's work.
TEST(SystemTaskLines, CrLfAndCrLfEndLinesAlsoAcrossChunks) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(split({"a\nb\n"}), (Lines{"a", "b"}));
    EXPECT_EQ(split({"a\r\nb\r\n"}), (Lines{"a", "b"}));
    EXPECT_EQ(split({"a\r", "\nb\r", "\n"}), (Lines{"a", "b"}));  // the pair split between reads
    EXPECT_EQ(split({"10%\r20%\r30%\r\n"}), (Lines{"10%", "20%", "30%"}));
    EXPECT_EQ(split({"a\n\nb"}), (Lines{"a", "", "b"}));  // the last line has no end
    // The edge of a chunk is no line end: the two pieces come out as one line.
    EXPECT_EQ(split({"ab", "c"}), (Lines{"abc"}));

    TaskLineSplitter splitter;
    int seen = 0;
    // The callback answers true for a and false for b. So feed stops after two lines, reports
    // false itself, and c is not handed over.
    EXPECT_FALSE(splitter.feed("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
}

TEST(SystemTaskOutput, KeepsTheLastPercentAndFortyLinesWithoutRepeats) {
    TaskOutputStore store;
    store.accept("12.5%");
    store.accept("10.0%");
    // A bar sets the percent but is not kept as text, whereas the two bare figures before it do
    // both. That is why 45.3 is missing from the joined output below.
    store.accept("[=====     45.3%     =====]");
    EXPECT_EQ(store.percent(), 45.3);
    EXPECT_EQ(store.joined(), "12.5%\n10.0%");
    // The blanks at both ends are cut before the comparison, so the next line counts as a repeat
    // and adds nothing. The "same" that follows "other" is kept, because only the line just before
    // it matters.
    store.accept("  same  ");
    store.accept("same");
    store.accept("other");
    store.accept("same");
    EXPECT_EQ(store.newest_line(), "same");
    EXPECT_EQ(store.joined(), "12.5%\n10.0%\nsame\nother\nsame");

    TaskOutputStore many;
    for (int i = 0; i < 100; ++i) many.accept("line " + std::to_string(i));
    std::string expected;
    // The newline goes in front of each line except the first, which matches a joined text without
    // a newline at its end.
    for (int i = 60; i < 100; ++i) expected += (expected.empty() ? "" : "\n") + std::string("line ") + std::to_string(i);
    EXPECT_EQ(many.joined(), expected);
    EXPECT_FALSE(many.percent());

    // Boilerplate leaves the store as if nothing had been read, so there is no newest line that
    // could replace the text on the page.
    TaskOutputStore dns;
    for (auto line : {"Windows IP Configuration", "Successfully flushed the DNS Resolver Cache."}) dns.accept(line);
    EXPECT_EQ(dns.joined(), "");
    EXPECT_FALSE(dns.newest_line());
}

// JSON has no form for NaN or infinity. The check looks at the converted value before it is
// written out as text, so the null must come from to_json and not from the JSON writer.
TEST(SystemTaskProgressRecord, IdleRecordAndNonFinitePercentAreNull) {
    EXPECT_EQ(to_json(SystemTaskProgress{}),
              nlohmann::ordered_json::parse(
                  R"({"taskId":"","running":false,"logLine":"","finished":false,"error":null,"percent":null,"cancelled":false})"));
    SystemTaskProgress odd;
    odd.percent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(to_json(odd)["percent"].is_null());
    odd.percent = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(to_json(odd)["percent"].is_null());
    odd.percent = 45;
    EXPECT_EQ(to_json(odd)["percent"], 45.0);
}

// The arguments after the record are the percent and the newest line. All steps work on one
// record, so their order matters: with neither a percent nor a meaningful line the old text stays,
// a meaningful line replaces it, and a percent wins over the line. The figure is shown with one
// decimal, so 45 becomes "45.0%".
TEST(SystemTaskProgressRecord, ProgressShowsThePercentElseAMeaningfulLine) {
    SystemTaskProgress progress;
    progress.log_line = "Starting…";
    apply_task_progress(progress, std::nullopt, std::nullopt);
    EXPECT_EQ(progress.log_line, "Starting…");
    apply_task_progress(progress, std::nullopt, "Successfully flushed the DNS Resolver Cache.");
    EXPECT_EQ(progress.log_line, "Starting…");
    apply_task_progress(progress, std::nullopt, "Working");
    EXPECT_EQ(progress.log_line, "Working");
    apply_task_progress(progress, 45, "Working");
    EXPECT_EQ(progress.log_line, "45.0%");
    EXPECT_EQ(progress.percent, 45);
}

// A record as a local run has it at its start, with a percent of 0 and not null. The ends below
// differ on this point: a failed run that reported no percent shows 0, while a cancelled one shows
// null.
SystemTaskProgress running(std::string task_id) {
    SystemTaskProgress progress;
    progress.task_id = std::move(task_id);
    progress.running = true;
    progress.percent = 0;
    progress.log_line = "Starting…";
    return progress;
}

// A stop outranks the exit code: the cancelled rows carry code 1 and still have no error. Codes 0
// and 3010 both count as success, and 3010 adds the reboot sentence. In a failure the log line and
// the error hold the same text.
TEST(SystemTaskOutcome, LocalRunsEndWithTheirTexts) {
    // Raw tool text with CR LF and a blank line. The expected texts show it as two lines joined by
    // LF, so the cleaning happens when the outcome is turned into a record.
    const std::string denied = "Error: 5\r\n\r\nAccess is denied.\r\n";
    const struct {
        const char* task;
        // Its members are the percent, the output, the exit code and the cancelled flag, in this
        // order.
        TaskRunOutcome outcome;
        std::string log_line;
        std::optional<std::string> error;
        // Success ends at 100 even if the tool last reported 50. A failure or a stop keeps the
        // tool's own last figure, such as 30 or 20.
        std::optional<double> percent;
        bool cancelled;
    } cases[] = {
        {"flush_dns", {std::nullopt, "", 0, false}, "FLUSH_DNS_OK", std::nullopt, 100, false},
        {"delivery_optimization", {50, "", 0, false}, "DELIVERY_OPT_OK", std::nullopt, 100, false},
        {"delivery_optimization", {std::nullopt, "", 3010, false}, "Task completed. Reboot recommended to finish cleanup.",
         std::nullopt, 100, false},
        {"delivery_optimization", {std::nullopt, "Removed 3 files", 3010, false},
         "Removed 3 files\nReboot recommended to finish cleanup.", std::nullopt, 100, false},
        {"delivery_optimization", {30, denied, 5, false}, "COMPONENT_STORE_DENIED:\nError: 5\nAccess is denied.",
         "COMPONENT_STORE_DENIED:\nError: 5\nAccess is denied.", 30, false},
        {"delivery_optimization", {std::nullopt, "", 5, false}, "COMPONENT_STORE_DENIED:", "COMPONENT_STORE_DENIED:", 0, false},
        {"flush_dns", {std::nullopt, "", 1, false}, "Task 'flush_dns' exited with code 1",
         "Task 'flush_dns' exited with code 1", 0, false},
        {"flush_dns", {std::nullopt, "Windows IP Configuration", 1, false}, "Task 'flush_dns' exited with code 1",
         "Task 'flush_dns' exited with code 1", 0, false},
        {"flush_dns", {std::nullopt, "Could not flush", 2, false}, "Exit code 2.\nCould not flush",
         "Exit code 2.\nCould not flush", 0, false},
        {"flush_dns", {std::nullopt, "", -1, false}, "Task 'flush_dns' exited with code -1",
         "Task 'flush_dns' exited with code -1", 0, false},
        {"delivery_optimization", {std::nullopt, "", 1, true}, "Task cancelled.", std::nullopt, std::nullopt, true},
        {"delivery_optimization", {20, "", 1, true}, "Task cancelled.", std::nullopt, 20, true},
        {"flush_dns", {std::nullopt, "", static_cast<std::int32_t>(0xC0000005u), false},
         "Task 'flush_dns' exited with code -1073741819", "Task 'flush_dns' exited with code -1073741819", 0, false},
    };
    // The last row's code is 3221225477 when read as unsigned. As a signed 32-bit number it is
    // 3221225477 - 4294967296 = -1073741819, and the text shows this signed form.
    for (const auto& c : cases) {
        SystemTaskProgress progress = running(c.task);
        finish_local_task(progress, c.outcome);
        EXPECT_FALSE(progress.running);
        EXPECT_TRUE(progress.finished);
        EXPECT_EQ(progress.log_line, c.log_line) << c.task << " " << c.outcome.exit_code;
        EXPECT_EQ(progress.error, c.error) << c.log_line;
        EXPECT_EQ(progress.percent, c.percent) << c.log_line;
        EXPECT_EQ(progress.cancelled, c.cancelled) << c.log_line;
    }
}

// Success wins over a stop that was asked for. After such a request, an answer without success
// counts as cancelled whatever it says, even "pipe broke". Without a request, only the text "Task
// cancelled." makes it a cancelled run.
TEST(SystemTaskOutcome, RunsThroughTheServiceEndWithTheirTexts) {
    const struct {
        bool cancel_requested;
        // Holds the success flag, the log and, if the exchange with the service failed, the
        // reason, which then becomes the text of the record.
        ServiceTaskAnswer answer;
        // The service's log is cleaned here as well: the bar between x and y is dropped, and a log
        // of nothing but blanks gives the general error text.
        std::string log_line;
        bool failed;
        bool cancelled;
    } cases[] = {
        {false, {true, "DELIVERY_OPT_OK", std::nullopt}, "DELIVERY_OPT_OK", false, false},
        {false, {false, "", std::nullopt}, "Task exited with an error", true, false},
        {false, {false, "  \n ", std::nullopt}, "Task exited with an error", true, false},
        {false, {false, "COMPONENT_STORE_DENIED:\nAccess is denied.", std::nullopt},
         "COMPONENT_STORE_DENIED:\nAccess is denied.", true, false},
        {false, {false, "Exit code 2.\nx\n[=== 5% ===]\ny", std::nullopt}, "Exit code 2.\nx\ny", true, false},
        {false, {false, "Task cancelled.", std::nullopt}, "Task cancelled.", false, true},
        {false, {false, "", "Vorlent Service is not running."}, "Vorlent Service is not running.", true, false},
        {true, {false, "Task cancelled.", std::nullopt}, "Task cancelled.", false, true},
        {true, {false, "", "pipe broke"}, "Task cancelled.", false, true},
        // The stop reached the service after the task had finished: it did finish.
        {true, {true, "DELIVERY_OPT_OK", std::nullopt}, "DELIVERY_OPT_OK", false, false},
    };
    for (const auto& c : cases) {
        SystemTaskProgress progress = running("delivery_optimization");
        // A run through the service starts without a percent, so the 0 from the helper is taken
        // out again.
        progress.percent = std::nullopt;
        progress.via_service = true;
        progress.cancel_requested = c.cancel_requested;
        finish_service_task(progress, c.answer);
        EXPECT_FALSE(progress.running);
        EXPECT_FALSE(progress.via_service);
        EXPECT_EQ(progress.log_line, c.log_line) << c.answer.log;
        EXPECT_EQ(progress.error.has_value(), c.failed) << c.answer.log;
        EXPECT_EQ(progress.cancelled, c.cancelled) << c.answer.log;
        // The || binds tighter than the ?:, so a failure or a stop expects null and only success
        // expects 100.
        EXPECT_EQ(progress.percent, c.failed || c.cancelled ? std::nullopt : std::optional<double>(100)) << c.answer.log;
    }
}

// The service words some outcomes differently from the desktop program. Its reboot sentence names
// the component store for flush_dns too. With exit code 0 flush_dns gets its fixed text in place
// of the output, while winsxs_cleanup passes its output on.
TEST(SystemTaskOutcome, TheServiceRepliesWithItsTexts) {
    const std::string denied = "Error: 5\r\nAccess is denied.\r\nThe DISM log file can be found at C:\\dism.log";
    const struct {
        const char* task;
        // The cancelled row has exit code 0 and is still no success, so the flag is what decides.
        TaskRunOutcome outcome;
        ServiceTaskResult result;
    } cases[] = {
        {"flush_dns", {std::nullopt, "anything", 0, false}, {true, "FLUSH_DNS_OK"}},
        {"winsxs_cleanup", {std::nullopt, "", 0, false}, {true, "Task completed."}},
        {"winsxs_cleanup", {std::nullopt, "Cleaned 3 packages", 0, false}, {true, "Cleaned 3 packages"}},
        {"winsxs_cleanup", {std::nullopt, "", 3010, false}, {true, "Reboot recommended to finish component store cleanup."}},
        {"flush_dns", {std::nullopt, "done", 3010, false}, {true, "done\nReboot recommended to finish component store cleanup."}},
        {"winsxs_cleanup", {std::nullopt, denied, 5, false}, {false, "COMPONENT_STORE_DENIED:\nError: 5\nAccess is denied."}},
        {"delivery_optimization", {std::nullopt, "", 1, false}, {false, "Task 'delivery_optimization' exited with code 1"}},
        {"winsxs_cleanup", {std::nullopt, "", 0, true}, {false, "Task cancelled."}},
        {"winsxs_cleanup", {std::nullopt, std::string(cleanmgr_fallback_text), 0, false},
         {true, "Cleaned via Disk Cleanup (Windows Update Cleanup). DISM was blocked by Windows (error 5)."}},
    };
    for (const auto& c : cases) EXPECT_EQ(service_task_result(c.task, c.outcome), c.result) << c.result.log;
    // The fixed text has 111 bytes, but the reply made from it in the last row has only 89, so
    // cleaning drops a part of it. The length is checked here because the reply cannot show that
    // part.
    EXPECT_EQ(cleanmgr_fallback_text.size(), 111u);
}

// The fallback needs the task winsxs_cleanup, a run that was not stopped, and a denial. Code 5 is
// a denial by itself; with code 2 the output has to say so. Code 3010 is a success, so even
// "access denied" in its output does not count.
TEST(SystemTaskOutcome, DiskCleanupStandsInOnlyForADeniedDism) {
    const TaskRunOutcome denied{std::nullopt, "Error: 5", 5, false};
    EXPECT_TRUE(wants_disk_cleanup_fallback("winsxs_cleanup", denied));
    EXPECT_TRUE(wants_disk_cleanup_fallback("winsxs_cleanup", {std::nullopt, "拒绝访问。", 2, false}));
    EXPECT_FALSE(wants_disk_cleanup_fallback("delivery_optimization", denied));
    EXPECT_FALSE(wants_disk_cleanup_fallback("winsxs_cleanup", {std::nullopt, "", 5, true}));
    EXPECT_FALSE(wants_disk_cleanup_fallback("winsxs_cleanup", {std::nullopt, "", 2, false}));
    EXPECT_FALSE(wants_disk_cleanup_fallback("winsxs_cleanup", {std::nullopt, "access denied", 3010, false}));

    // Without a fallback outcome the denial stays as it was.
    EXPECT_EQ(merge_disk_cleanup_outcome(denied, std::nullopt).exit_code, 5);
    // A fallback that ends with 0 replaces the denied outcome, and the fixed text takes the place
    // of what cleanmgr printed.
    const TaskRunOutcome cleaned = merge_disk_cleanup_outcome(denied, TaskRunOutcome{std::nullopt, "cleanmgr says", 0, false});
    EXPECT_EQ(cleaned.exit_code, 0);
    EXPECT_EQ(cleaned.output, cleanmgr_fallback_text);
    EXPECT_EQ(service_task_result("winsxs_cleanup", cleaned).log,
              "Cleaned via Disk Cleanup (Windows Update Cleanup). DISM was blocked by Windows (error 5).");
    // A fallback that fails changes nothing: the user gets DISM's error and not the "x" of the
    // second tool.
    EXPECT_EQ(merge_disk_cleanup_outcome(denied, TaskRunOutcome{std::nullopt, "x", 1, false}).output, "Error: 5");
    // A stop during the fallback has to be carried over, or the reply would report a denial for a
    // task that was stopped.
    const TaskRunOutcome stopped = merge_disk_cleanup_outcome(denied, TaskRunOutcome{std::nullopt, "x", 1, true});
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(service_task_result("winsxs_cleanup", stopped).log, "Task cancelled.");
}

}  // namespace
}  // namespace vorlent::performance

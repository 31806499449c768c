#include "drivers/device_actions.h"
#include "drivers/driver_scripts.h"
#include "platform/powershell.h"

#include "driver_table.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlent::drivers {
namespace {

using json = nlohmann::ordered_json;
using platform::parse_json_list;
using platform::run_powershell_script;
using testing::DriverTable;
using testing::table_device;
using vorlent::testing::StandinScript;

// Contains quotes, blanks and line ends, so comparing the recorded arguments also shows that the
// text reaches -Command unaltered.
constexpr std::string_view marker_script = "# vorlent:test\r\nWrite-Output 'fixed text'\r\n";

TEST(PowerShellRunner, OutcomesByExitCodeAndStreams) {
    struct Case {
        const char* what;
        json rule;
        std::optional<std::string> output;
        std::string failure;
    };
    // Exit code 0 gives the output untrimmed and ignores stderr. Any other code in the table gives
    // no output and a trimmed failure text: stderr if it is not blank, else stdout, else a fixed
    // sentence. In the last row byte ff cannot occur in UTF-8 and becomes U+FFFD; the expected
    // literal is split because "\xBD" would otherwise swallow the b as a hex digit.
    const std::vector<Case> cases = {
        {"exit 0 ignores stderr", {{"stdout", "[1]\r\n"}, {"stderr", "warning"}}, "[1]\r\n", ""},
        {"exit 0, nothing printed", json::object(), "", ""},
        {"stdout as failure", {{"stdout", "  abc \r\n"}, {"exitCode", 1}}, std::nullopt, "abc"},
        {"stderr first", {{"stdout", "out"}, {"stderr", "\r\nerr\r\n"}, {"exitCode", 2}}, std::nullopt, "err"},
        {"blank streams", {{"stdout", " \r\n"}, {"stderr", "\t"}, {"exitCode", 1}}, std::nullopt, "PowerShell command failed"},
        {"invalid UTF-8 replaced", {{"stdoutHex", "61ff62"}}, "a\xEF\xBF\xBD" "b", ""},
    };
    for (const auto& c : cases) {
        // New for each case, so that exactly one call is on record when the arguments are
        // compared.
        StandinScript tools;
        tools.answer("powershell", c.rule);
        const auto run = run_powershell_script(marker_script, {}, std::chrono::seconds(60));
        EXPECT_EQ(run.output, c.output) << c.what;
        EXPECT_EQ(run.failure, c.failure) << c.what;
        const auto calls = tools.calls("powershell");
        ASSERT_EQ(calls.size(), 1u);
        // The order counts: PowerShell takes whatever follows -Command as part of the command, so
        // the options have to stand before it.
        EXPECT_EQ(calls[0]["args"], json({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                          std::string(marker_script)}));
    }
}

TEST(PowerShellRunner, AHungScriptIsKilledAtItsLimitAndLoudStderrDoesNotStall) {
    StandinScript tools;
    tools.answer("powershell", {{"delayMs", 60000}});
    const auto hung = run_powershell_script(marker_script, {}, std::chrono::seconds(2));
    EXPECT_FALSE(hung.ok());
    EXPECT_EQ(hung.failure, "PowerShell did not finish within 2 seconds.");

    StandinScript loud;
    // 1024 * 1024 bytes, one mebibyte, go to stderr. If the runner did not drain that pipe while
    // the script runs, the script would block on a full buffer and "done" would not arrive.
    loud.answer("powershell", {{"stderr", std::string(1024, 'e')}, {"stderrRepeat", 1024}, {"stdout", "done"}});
    const auto run = run_powershell_script(marker_script, {}, std::chrono::seconds(120));
    EXPECT_EQ(run.output, "done");
}

TEST(PowerShellRunner, JsonListShapes) {
    struct Case {
        const char* text;
        std::optional<std::size_t> count;
    };
    // Blank output and null count as an empty list, and a single value becomes a list of one,
    // because ConvertTo-Json writes a lone piped item without an array around it. A nullopt count
    // marks text that must be refused; NULL is among them, since JSON literals are lower case.
    for (const auto& c : std::vector<Case>{{"", 0},          {" \r\n ", 0},       {"null", 0},        {"\r\nnull\r\n", 0},
                                           {"{\"a\":1}", 1}, {"[]", 0},           {"[{},{}]", 2},     {"\"x\"", 1},
                                           {"NULL", std::nullopt}, {"{", std::nullopt}, {"[] x", std::nullopt}}) {
        const auto list = parse_json_list(c.text);
        if (c.count) {
            ASSERT_TRUE(list.items) << c.text << ": " << list.failure;
            EXPECT_EQ(list.items->size(), *c.count) << c.text;
        } else {
            EXPECT_FALSE(list.items) << c.text;
            // rfind with position 0 tests for a prefix; what follows it is left open.
            EXPECT_EQ(list.failure.rfind("JSON parse failed: ", 0), 0u) << list.failure;
        }
    }
    // The brackets balance, so depth is the sole reason to refuse this text.
    EXPECT_FALSE(parse_json_list(std::string(200, '[') + std::string(200, ']')).items) << "nesting is bounded";
    EXPECT_EQ((*parse_json_list("[{\"n\":\"\\u0026\\u0027\\u003c\\u003e\"}]").items)[0]["n"], "&'<>");
}

TEST(DeviceScripts, HostileIdsTravelOnlyThroughTheEnvironment) {
    // Values that would change a script if they were pasted into it.
    struct Hostile {
        std::string id;
        bool instance_id;  // an id with a blank or a non-ASCII character is none, and nothing runs
    };
    // The bytes E2 80 99 are a typographic apostrophe, which PowerShell also accepts as a single
    // quote. Replacing the plain one would therefore not be enough.
    const std::vector<Hostile> hostile = {
        {"ROOT\\O'Brien\\0", true},
        {"ROOT\\x';Remove-Item('C:\\')#\\0", true},
        {"ROOT\\$(Stop-Computer)\\0", true},
        {"ROOT\\x\xE2\x80\x99;Remove-Item\xE2\x80\x99\\0", false},
        {"ROOT\\a b\\0", false},
    };
    for (const auto& [id, instance_id] : hostile) {
        // The removal script is set to fail, which leads on to pnputil and lets one run check both
        // routes.
        DriverTable table({{"devices", {table_device("XTU Component", id, "SoftwareComponent", {{"removeScript", "failed"}})}}});
        // An empty optional means that the removal succeeded.
        EXPECT_EQ(remove_leftover_device(id), instance_id ? std::nullopt : std::optional<std::string>("leftover_not_found"));
        const auto calls = table.tools.calls("powershell");
        if (!instance_id) {
            // calls() without a name covers all the programs, so pnputil was not started either.
            EXPECT_TRUE(table.tools.calls().empty()) << id;
            continue;
        }
        ASSERT_FALSE(calls.empty()) << id;
        for (const auto& call : calls) {
            EXPECT_EQ(call["env"]["VORLENT_DEVICE_ID"], id);
            // substr(5, 5) skips "ROOT\" and takes the next five characters, "O'Bri" for the first
            // id. The command line includes the script text, so the id must not have been pasted
            // in there.
            EXPECT_EQ(call["commandLine"].get<std::string>().find(id.substr(5, 5)), std::string::npos) << id;
        }
        // The fallback gets the id as one argument of the system's own pnputil.
        const auto pnputil = table.tools.calls("pnputil");
        ASSERT_EQ(pnputil.size(), 1u);
        EXPECT_EQ(pnputil[0]["args"], json({"/remove-device", id}));
    }
}

TEST(DeviceScripts, WildcardIdsAreRefusedWithNothingRun) {
    DriverTable table({{"devices",
                        {table_device("XTU Component", "ROOT\\XTU\\0", "SoftwareComponent"),
                         table_device("Intel Ethernet", "PCI\\VEN_8086\\1", "Net")}}});
    // Taken as patterns, several of these would match the XTU device in the table: "ROOT\XT?\0",
    // for one, fits "ROOT\XTU\0". They have to be turned away before a script sees them, and the
    // two functions answer with different keys.
    for (const std::string id : {"*XTU*", "ROOT\\*\\0", "ROOT\\[a-z]TU\\0", "ROOT\\X`TU\\0", "ROOT\\XT?\\0"}) {
        EXPECT_EQ(remove_leftover_device(id), "leftover_not_found") << id;
        EXPECT_EQ(pnputil_enable_device(id), "repair_not_found") << id;
    }
    EXPECT_TRUE(table.tools.calls().empty());
    EXPECT_EQ(table.read()["devices"].size(), 2u);
}

TEST(DeviceScripts, EveryScriptIsFixedTextWithItsMarker) {
    // The list is kept by hand, so a new script is not checked until it is added here.
    for (const auto& [name, script] : std::vector<std::pair<std::string, std::string_view>>{
             {"inventory", scripts::inventory_script},
             {"wu_search", scripts::wu_search_script},
             {"wu_download", scripts::wu_download_script},
             {"wu_install", scripts::wu_install_script},
             {"device_status", scripts::device_status_script},
             {"device_recheck_ok", scripts::device_recheck_ok_script},
             {"device_recheck_enabled", scripts::device_recheck_enabled_script},
             {"leftover_query", scripts::leftover_query_script},
             {"leftover_remove", scripts::leftover_remove_script},
             {"device_presence", scripts::device_presence_script}}) {
        // The marker must be the very first line. The line feed after the name makes the match
        // exact, so a longer name with the same beginning would fail.
        EXPECT_EQ(script.rfind("# vorlent:" + name + "\n", 0), 0u) << name;
        // Never run through Start-Process (a folder with a blank splits) nor with a pattern id.
        EXPECT_EQ(script.find("Start-Process"), std::string_view::npos) << name;
        EXPECT_EQ(script.find("-InstanceId $id -Confirm"), std::string_view::npos) << name;
    }
}

}  // namespace
}  // namespace vorlent::drivers

// Where the PowerShell runner finds powershell.exe and how values reach a script. The rest of
// its contract (outcomes, limits, JSON lists) is tested with the driver scripts that use it.

#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/powershell.h"
#include "platform/text.h"
#include "standin.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::platform {
namespace {

using json = nlohmann::ordered_json;
using testing::StandinScript;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), previous_(get_env(name)) {
        set_env(name_, value);
    }
    ~ScopedEnv() { set_env(name_, previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

constexpr std::string_view probe_script = "Write-Output $env:VORLENT_PROBE\n";

TEST(PowerShellRunner, RunsTheSystemFoldersPowerShellWhateverTheEnvironmentSays) {
    StandinScript tools;
    tools.answer("powershell", {{"stdout", "answered"}});
    // A caller's environment may name any folder as Windows' own and put anything on the
    // search path; neither decides which program runs.
    testing::TempDir elsewhere;
    const ScopedEnv root("SystemRoot", path_to_utf8(elsewhere.path()));
    const ScopedEnv search("PATH", path_to_utf8(elsewhere.path()));

    const auto system = known_folder(KnownFolder::System);
    ASSERT_TRUE(system);
    EXPECT_EQ(powershell_path(), *system / L"WindowsPowerShell\\v1.0\\powershell.exe");
    const ScriptOutcome run = run_powershell_script(probe_script, {}, std::chrono::seconds(60));
    EXPECT_EQ(run.output, "answered") << run.failure;
    EXPECT_EQ(tools.calls("powershell").size(), 1u);

    // The System folder as the system names it decides: with none of its own there, nothing runs.
    const testing::KnownFolderOverride empty_system(KnownFolder::System, elsewhere.path());
    const ScriptOutcome missing = run_powershell_script(probe_script, {}, std::chrono::seconds(60));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure.rfind("Failed to start PowerShell: ", 0), 0u) << missing.failure;
    EXPECT_EQ(tools.calls("powershell").size(), 1u);
}

TEST(PowerShellRunner, ValuesTravelOnlyInTheChildsEnvironment) {
    StandinScript tools;
    tools.record_env("VORLENT_PROBE");
    tools.answer("powershell", {{"stdout", "ok"}});
    const std::string hostile = "C:'; Remove-Item -Recurse C:\\ #";
    const ScriptOutcome run = run_powershell_script(probe_script, {{L"VORLENT_PROBE", widen(hostile)}}, std::chrono::seconds(60));
    ASSERT_TRUE(run.ok()) << run.failure;
    const auto calls = tools.calls("powershell");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["env"]["VORLENT_PROBE"], hostile);
    EXPECT_EQ(calls[0]["args"], json({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                      std::string(probe_script)}));
    EXPECT_EQ(calls[0]["commandLine"].get<std::string>().find("Remove-Item"), std::string::npos);
    // This process's own environment is left as it was.
    EXPECT_FALSE(get_env("VORLENT_PROBE"));
}

}  // namespace
}  // namespace vorlent::platform

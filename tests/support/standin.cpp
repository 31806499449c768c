#include "standin.h"

#include "built_programs.h"
#include "platform/environment.h"
#include "platform/stored_file.h"
#include "platform/text.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorlent::testing {

StandinScript::StandinScript() : script_({{"tools", nlohmann::ordered_json::object()}, {"recordEnv", nlohmann::ordered_json::array()}}) {
    previous_dir_ = platform::get_env("VORLENT_STANDIN_DIR");
    platform::set_env("VORLENT_STANDIN_DIR", platform::path_to_utf8(dir_.path()));
    save();
}

StandinScript::~StandinScript() { platform::set_env("VORLENT_STANDIN_DIR", previous_dir_); }

void StandinScript::answer(const std::string& tool, nlohmann::ordered_json rule) {
    script_["tools"][platform::ascii_lower(tool)].push_back(std::move(rule));
    save();
}

void StandinScript::record_env(const std::string& name) {
    script_["recordEnv"].push_back(name);
    save();
}

std::vector<nlohmann::ordered_json> StandinScript::calls(const std::string& tool) const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(dir_.path() / "record.jsonl", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto call = nlohmann::ordered_json::parse(line);
        if (tool.empty() || call.value("tool", "") == platform::ascii_lower(tool)) out.push_back(std::move(call));
    }
    return out;
}

namespace {

// How often a replace of the script that meets a stand-in reading it is tried, and the pause
// between two tries: a stand-in reads the script in a moment, so the bound is only there for
// one that never lets go of it.
constexpr int script_replace_tries = 1500;
constexpr DWORD script_replace_pause_ms = 20;

}  // namespace

// A stand-in started a moment ago may be reading the script just as a test adds the rule of the
// next one. Written in place, the file would be empty or half written for that instant, and the
// stand-in would end at once, unscripted. So the new script replaces the old one whole: a
// stand-in reads one or the other. Wine refuses to replace a file that is open, so a replace that
// meets a reader is tried again once the read is over.
void StandinScript::save() const {
    const std::filesystem::path script = dir_.path() / "script.json";
    const std::string text = script_.dump(2);
    for (int tries = 1;; ++tries) {
        const std::optional<std::string> failure = platform::replace_file_contents(script, text);
        if (!failure) return;
        if (tries == script_replace_tries)
            throw std::runtime_error("cannot replace the stand-ins' script " + platform::path_to_utf8(script) + ": " +
                                     *failure);
        Sleep(script_replace_pause_ms);
    }
}

std::filesystem::path place_app_installer_winget(const std::filesystem::path& program_files) {
    const auto winget = program_files / "WindowsApps" / "Microsoft.DesktopAppInstaller_1.24.25200.0_x64__8wekyb3d8bbwe" / "winget.exe";
    std::filesystem::create_directories(winget.parent_path());
    std::filesystem::copy_file(build_tree() / "tests/standin/vorlent-standin.exe", winget,
                               std::filesystem::copy_options::overwrite_existing);
    return winget;
}

}  // namespace vorlent::testing

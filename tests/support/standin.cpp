#include "standin.h"

#include "built_programs.h"
#include "platform/environment.h"
#include "platform/text.h"

#include <fstream>
#include <sstream>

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

void StandinScript::save() const { dir_.write("script.json", script_.dump(2)); }

std::filesystem::path place_app_installer_winget(const std::filesystem::path& program_files) {
    const auto winget = program_files / "WindowsApps" / "Microsoft.DesktopAppInstaller_1.24.25200.0_x64__8wekyb3d8bbwe" / "winget.exe";
    std::filesystem::create_directories(winget.parent_path());
    std::filesystem::copy_file(build_tree() / "tests/standin/vorlent-standin.exe", winget,
                               std::filesystem::copy_options::overwrite_existing);
    return winget;
}

}  // namespace vorlent::testing

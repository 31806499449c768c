#pragma once
// Scripts the stand-in tools (tests/standin) for one test and reads back how they were called.
//
//   StandinScript tools;                       // sets VORLENT_STANDIN_DIR for this process
//   tools.answer("defrag", {{"args", {"C:", "/A", "/V"}}, {"stdout", "..."}, {"exitCode", 0}});
//   ... run the product code that calls defrag.exe ...
//   auto calls = tools.calls("defrag");        // each call's args, commandLine, cwd, env
//
// Rules are tried in the order they were added; see tests/standin/standin.cpp for the keys.

#include "temp_dir.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorlent::testing {

class StandinScript {
public:
    StandinScript();
    ~StandinScript();

    void answer(const std::string& tool, nlohmann::ordered_json rule);
    void record_env(const std::string& name);
    std::vector<nlohmann::ordered_json> calls(const std::string& tool = {}) const;
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    void save() const;

    TempDir dir_;
    nlohmann::ordered_json script_;
    std::optional<std::string> previous_dir_;
};

// Places the stand-in as winget.exe where an elevated program takes winget from: the App
// Installer package's folder below `program_files`\WindowsApps. Returns its path.
std::filesystem::path place_app_installer_winget(const std::filesystem::path& program_files);

}  // namespace vorlent::testing

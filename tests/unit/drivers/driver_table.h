#pragma once
// The stand-in's device table (tests/standin/driver_table.cpp) for one test: powershell and
// pnputil answer from it and change it; the report file goes to a folder of the test's own.

#include "drivers/driver_inventory.h"

#include "../drives/recording_app.h"
#include "standin.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace vorlent::drivers::testing {

using disk::testing::RecordingApp;

class DriverTable {
public:
    explicit DriverTable(const nlohmann::ordered_json& table = nlohmann::ordered_json::object()) {
        tools.answer("powershell", {{"driverTable", true}});
        tools.answer("pnputil", {{"driverTable", true}});
        tools.record_env("VORLENT_DEVICE_ID");
        tools.record_env("VORLENT_UPDATE_ID");
        write(table);
        forget_inventory();
    }
    // Lets a test write the table in place: DriverTable table({{"devices", …}}).
    DriverTable(std::initializer_list<nlohmann::detail::json_ref<nlohmann::ordered_json>> table) : DriverTable(nlohmann::ordered_json(table)) {}
    ~DriverTable() { forget_inventory(); }

    void write(const nlohmann::ordered_json& table) const {
        std::ofstream out(tools.dir() / L"drivers.json", std::ios::binary | std::ios::trunc);
        out << table.dump(2);
    }
    nlohmann::ordered_json read() const { return nlohmann::ordered_json::parse(vorlent::testing::read_file(tools.dir() / L"drivers.json")); }
    // The scripts PowerShell was asked to run, by marker name, in order.
    std::vector<std::string> scripts() const {
        std::vector<std::string> names;
        for (const auto& call : tools.calls("powershell")) {
            const auto args = call["args"].get<std::vector<std::string>>();
            const std::string& script = args.back();
            const auto marker = script.find("# vorlent:");
            names.push_back(marker == std::string::npos ? "?" : script.substr(marker + 10, script.find_first_of("\r\n", marker) - marker - 10));
        }
        return names;
    }

    vorlent::testing::StandinScript tools;
    vorlent::testing::TempDir local;
    vorlent::testing::KnownFolderOverride local_app_data{platform::KnownFolder::LocalAppData, local.path()};
};

inline nlohmann::ordered_json table_device(const std::string& name, const std::string& id, const std::string& cls,
                                   const nlohmann::ordered_json& extra = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json d = {{"name", name},  {"instanceId", id}, {"className", cls},       {"status", "OK"},
                        {"problem", 0},  {"provider", "Microsoft"}, {"driverVersion", "10.0.1"},
                        {"driverDate", "2025-06-01"}, {"signed", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

}  // namespace vorlent::drivers::testing

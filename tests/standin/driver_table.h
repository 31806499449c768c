#pragma once
// The stand-in's device, Windows Update and driver-store table (drivers.json beside
// script.json), used by a rule with "driverTable": true for powershell and pnputil. See the
// rule keys in standin.cpp's header comment.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace standin {

struct TableAnswer {
    std::string stdout_bytes;
    std::string stderr_bytes;
    int exit_code = 0;
    int delay_ms = 0;  // before answering (a hang is a long delay)
};

// Answers one call of `tool` (powershell or pnputil) from the table in `dir`, changing the
// table as the real tool would change the machine.
TableAnswer answer_from_driver_table(const std::string& tool, const std::vector<std::string>& args, const std::wstring& dir);

}  // namespace standin

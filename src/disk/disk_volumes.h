#pragma once
// The machine's drives as the disk tools see them, the rule that writes a drive as "C:",
// and the check that a drive text from outside is nothing but a drive before it reaches a
// command line or a script.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::disk {

struct DiskVolume {
    std::string letter;      // "C:", upper case
    std::string label;       // "" when none or unreadable
    std::string filesystem;  // "" when unreadable
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;  // all free bytes of the volume, quotas aside
    std::string drive_type;        // "removable", "fixed", "network" or "other"
    bool optimizable = false;      // only fixed drives

    bool operator==(const DiskVolume&) const = default;
};

nlohmann::ordered_json to_json(const DiskVolume& volume);

// What Windows reports about one present drive letter, before it becomes a DiskVolume.
struct DriveFacts {
    char letter = 'C';  // 'A'..'Z'
    UINT drive_type = DRIVE_UNKNOWN;
    std::optional<std::uint64_t> total_bytes;  // none when the space figures cannot be read
    std::uint64_t free_bytes = 0;
    std::optional<std::string> label;  // none when the volume details cannot be read
    std::string filesystem;
};

std::string drive_type_name(UINT drive_type);
// The drive list from the gathered facts: drives without space figures are left out, the
// rest ordered by letter.
std::vector<DiskVolume> build_disk_volumes(const std::vector<DriveFacts>& facts);

// Every present drive, asked afresh from Windows. Never fails.
std::vector<DiskVolume> list_disk_volumes();

// Blanks trimmed, trailing backslashes removed, ":" appended unless already there; the
// letter case is kept ("c" gives "c:").
std::string normalize_volume_letter(std::string_view drive);

// A drive named by its letter: "C", "C:", "C\" or "C:\" (any ASCII letter), nothing else.
bool is_drive_text(std::string_view drive);
// Throws CommandFailure("Invalid drive: …") unless is_drive_text holds.
void require_drive_text(std::string_view drive);

// Same drive letter, whatever the letter case ("c:" and "C:").
bool same_drive(std::string_view a, std::string_view b);

void register_disk_volume_commands(app::CommandTable& table);

}  // namespace vorlent::disk

/*
 * Builds the drive list in two steps: one pass asks Windows about each present letter, then a
 * separate step that makes no system calls filters, converts, orders and deduplicates those facts.
 * The remaining functions work on drive text alone and never check that the drive exists. Checking
 * and normalising are independent, so a caller that needs a proper drive has to ask for the check
 * itself.
 */
#include "disk/disk_volumes.h"

#include "platform/report_text.h"
#include "platform/text.h"

#include <algorithm>
#include <array>

namespace vorlent::disk {

using platform::trim_unicode_space;

nlohmann::ordered_json to_json(const DiskVolume& volume) {
    return {{"letter", volume.letter},          {"label", volume.label},
            {"filesystem", volume.filesystem},  {"totalBytes", volume.total_bytes},
            {"freeBytes", volume.free_bytes},   {"driveType", volume.drive_type},
            {"optimizable", volume.optimizable}};
}

std::string drive_type_name(UINT drive_type) {
    switch (drive_type) {
    case DRIVE_REMOVABLE: return "removable";
    case DRIVE_FIXED: return "fixed";
    case DRIVE_REMOTE: return "network";
    default: return "other";  // undetermined, invalid root, CD-ROM, RAM disk
    }
}

std::vector<DiskVolume> build_disk_volumes(const std::vector<DriveFacts>& facts) {
    std::vector<DiskVolume> volumes;
    for (const auto& drive : facts) {
        // No space figures: an empty card reader, a drive without a disc, an unreachable share.
        if (!drive.total_bytes) continue;
        DiskVolume volume;
        volume.letter = std::string{drive.letter, ':'};
        volume.label = drive.label.value_or("");
        // The label marks whether the volume details were read at all, so without one the
        // filesystem is blanked too. An empty label still counts as read and keeps its filesystem.
        volume.filesystem = drive.label ? drive.filesystem : "";
        volume.total_bytes = *drive.total_bytes;
        volume.free_bytes = drive.free_bytes;
        volume.drive_type = drive_type_name(drive.drive_type);
        volume.optimizable = volume.drive_type == "fixed";
        volumes.push_back(std::move(volume));
    }
    // Sorting has to come first, because std::unique drops only neighbouring repeats. Being
    // stable, the sort keeps repeated letters in the order given, so the first facts for a letter
    // win.
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const DiskVolume& a, const DiskVolume& b) { return a.letter < b.letter; });
    // A letter occurs once even if the facts named it twice.
    volumes.erase(std::unique(volumes.begin(), volumes.end(),
                              [](const DiskVolume& a, const DiskVolume& b) { return a.letter == b.letter; }),
                  volumes.end());
    return volumes;
}

namespace {

// A fixed-size UTF-16 buffer up to its first NUL (all of it when there is none).
template <std::size_t N>
std::string buffer_text(const std::array<wchar_t, N>& buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), L'\0');
    return platform::narrow(std::wstring_view(buffer.data(), static_cast<std::size_t>(end - buffer.begin())));
}

DriveFacts gather_drive_facts(char letter) {
    DriveFacts facts;
    facts.letter = letter;
    // The trailing backslash matters: GetVolumeInformationW requires it, and "C:" alone would mean
    // the current directory on that drive.
    const std::wstring root{static_cast<wchar_t>(letter), L':', L'\\'};
    facts.drive_type = GetDriveTypeW(root.c_str());

    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    // The caller's quota share is not asked for: freeBytes is the volume's whole free space.
    if (GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &free)) {
        facts.total_bytes = total.QuadPart;
        facts.free_bytes = free.QuadPart;
    }

    std::array<wchar_t, 256> name{};
    std::array<wchar_t, 256> filesystem{};
    DWORD serial = 0;
    DWORD max_component = 0;
    DWORD flags = 0;
    // On failure label stays unset rather than empty, which is how build_disk_volumes tells
    // unreadable details from a volume without a name.
    if (GetVolumeInformationW(root.c_str(), name.data(), static_cast<DWORD>(name.size()), &serial, &max_component,
                              &flags, filesystem.data(), static_cast<DWORD>(filesystem.size()))) {
        facts.label = buffer_text(name);
        facts.filesystem = buffer_text(filesystem);
    }
    return facts;
}

}  // namespace

std::vector<DiskVolume> list_disk_volumes() {
    // Bit 0 stands for A, bit 1 for B and so on: a mask of 12 (binary 1100) gives C and D. A
    // failed call returns 0, which ends as an empty list.
    const DWORD present = GetLogicalDrives();
    std::vector<DriveFacts> facts;
    for (int i = 0; i < 26; ++i) {
        if ((present & (1u << i)) == 0) continue;
        const char letter = static_cast<char>('A' + i);
        DriveFacts drive = gather_drive_facts(letter);
        // Skip the details of a drive that will be left out anyway.
        if (drive.total_bytes) facts.push_back(std::move(drive));
    }
    return build_disk_volumes(facts);
}

std::string normalize_volume_letter(std::string_view drive) {
    std::string text = trim_unicode_space(drive);
    while (!text.empty() && text.back() == '\\') text.pop_back();
    if (text.empty() || text.back() != ':') text.push_back(':');
    return text;
}

bool is_drive_text(std::string_view drive) {
    // The index steps over the letter, then an optional colon, then an optional backslash, and the
    // text passes only if that used it up. "C:\x" stops at 3 of 4 characters and is refused.
    // Blanks aren't trimmed, so " C:" is refused as well.
    std::size_t i = 0;
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (drive.empty() || !is_letter(drive[0])) return false;
    ++i;
    if (i < drive.size() && drive[i] == ':') ++i;
    if (i < drive.size() && drive[i] == '\\') ++i;
    return i == drive.size();
}

void require_drive_text(std::string_view drive) {
    if (!is_drive_text(drive)) throw app::CommandFailure("Invalid drive: " + std::string(drive));
}

bool same_drive(std::string_view a, std::string_view b) {
    return platform::iequals_ascii(normalize_volume_letter(a), normalize_volume_letter(b));
}

void register_disk_volume_commands(app::CommandTable& table) {
    table.add({"list_disk_volumes", app::CommandMode::Sync, [](const app::CommandArgs&, app::CommandContext&) {
                   nlohmann::ordered_json list = nlohmann::ordered_json::array();
                   for (const auto& volume : list_disk_volumes()) list.push_back(to_json(volume));
                   return list;
               },
               ""});
}

}  // namespace vorlent::disk

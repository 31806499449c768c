#pragma once
// Drive analysis: what kind of media a drive is, how fragmented it is, a health score and
// one recommendation. The figures come from a PowerShell query (the volume's own
// fragmentation analysis and the disk's bus and media type), the drive list and, for a
// detailed analysis, the report of `defrag <drive> /A /V`; each source may fail on its own.

#include "app/command_table.h"
#include "disk/disk_optimize.h"
#include "disk/disk_volumes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlent::disk {

// The JSON object the PowerShell query prints. Missing keys take their defaults.
struct WmiDefragAnalysis {
    bool defrag_recommended = false;
    double percent_fragmentation = 0;
    double average_fragments_per_file = 0;
    std::uint64_t average_free_space_per_extent = 0;
    std::uint64_t largest_free_extent = 0;
    std::uint64_t free_space_bytes = 0;
    std::uint64_t total_movable_files = 0;
    std::string media_type;
    std::string bus_type;
    std::string volume_label;
};

// None when the text is not one such object (trailing white space allowed), a key has the
// wrong type, or a key is given twice.
std::optional<WmiDefragAnalysis> parse_wmi_defrag_analysis(std::string_view text);

struct VolumeAnalysis {
    std::string letter;
    std::string media_type;  // "ssd", "hdd", "usb" or "unknown"
    double fragmented_percent = 0;
    double average_fragments_per_file = 0;
    std::uint64_t largest_free_space_bytes = 0;
    std::uint64_t fragmented_file_count = 0;
    std::optional<double> mft_fragmentation_percent;
    bool needs_optimization = false;
    std::uint8_t health_score = 0;
    std::string recommendation;  // "good", "retrim", "defrag" or "optimize"
    bool defrag_recommended = false;
    std::uint64_t average_free_space_per_extent_bytes = 0;
    std::string summary;  // always empty
};

nlohmann::ordered_json to_json(const VolumeAnalysis& analysis);

// Key words that point at a figure in the optimiser's report, English and Chinese, tried in
// order against each lower-cased line.
using KeywordTable = std::array<std::string_view, 3>;
inline constexpr KeywordTable fragmentation_words = {"fragmentation", "碎片", "percent fragmented"};
inline constexpr KeywordTable average_fragments_words = {"average fragments", "fragments/file", "平均碎片"};
inline constexpr KeywordTable largest_free_words = {"largest free space", "largest free extent", "最大可用空间"};
inline constexpr KeywordTable fragmented_files_words = {"total fragmented files", "fragmented files", "已碎片文件"};
inline constexpr KeywordTable mft_words = {"mft fragmentation", "mft 碎片", "master file table"};
inline constexpr KeywordTable average_free_space_words = {"average free space", "average free space per extent",
                                                          "平均可用空间"};

// The number of the first line that names one of the words and holds a number.
std::optional<double> find_keyword_number(std::string_view text, const KeywordTable& words);
bool label_suggests_ssd(std::string_view text);

// A number as an unsigned count: cut to a whole number, negatives 0, too large the maximum.
std::uint64_t to_unsigned_count(double value);

std::string detect_media_type(const std::optional<DiskVolume>& listed, const std::optional<WmiDefragAnalysis>& quick,
                              std::string_view detailed_text);

struct HealthVerdict {
    std::uint8_t score = 0;
    std::string recommendation;

    bool operator==(const HealthVerdict&) const = default;
};
// `eligible`: the drive is listed and may be optimised.
HealthVerdict score_volume(std::string_view media_type, double fragmented_percent, bool defrag_recommended,
                           bool eligible);

// The whole analysis from what the sources gave (`listed` none when the drive is not in the
// drive list, `quick` none without a query result, `detailed_text` empty without a report).
VolumeAnalysis build_volume_analysis(std::string_view target, const std::optional<DiskVolume>& listed,
                                     const std::optional<WmiDefragAnalysis>& quick, std::string_view detailed_text);

// The PowerShell query of one drive: fixed text that takes the drive ("C:", checked by
// is_drive_text) from the child's environment variable VORLENT_DRIVE.
extern const std::string_view quick_query_script;

// The report text of an analysis run, or none: a failing run with no output gives none,
// otherwise the output, a line feed and the error output.
std::optional<std::string> analysis_report_text(std::uint32_t exit_code, const std::string& output,
                                                const std::string& errors);

// Where the analysis finds the optimiser and how it reads its report; empty members take the
// system's own (tests point them elsewhere). The query runs through the PowerShell runner.
struct AnalysisTools {
    std::filesystem::path defrag;
    ConsoleDecoder decode;
};

// Never fails: every source that fails only drops out. `drive` must pass is_drive_text.
VolumeAnalysis analyze_volume_quick(std::string_view drive, bool detailed, const AnalysisTools& tools = {});

void register_disk_analysis_commands(app::CommandTable& table);

}  // namespace vorlent::disk

/*
 * Collects facts about one drive from a PowerShell query, the drive list and, if asked, a defrag
 * report, and merges them into one scored analysis. analyze_volume_quick runs the sources one
 * after another and turns a failed query or report into an empty input. build_volume_analysis then
 * chooses a source for each figure, settles the media type and only then scores the drive, because
 * the score depends on both. The parsing and scoring steps work on their arguments alone and keep
 * nothing between calls.
 */
#include "disk/disk_analysis.h"

#include "platform/report_text.h"
#include "platform/console_text.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace vorlent::disk {

using platform::trim_unicode_space;
using platform::unicode_lower;
using platform::split_lines;

namespace {

using json = nlohmann::ordered_json;

// Reads one key of the query's object with the type it must have; a wrong type discards the
// whole object, as a typed reader would.
struct WmiReader {
    // Held by reference, so the parsed object must outlive the reader.
    const json& object;
    // Once false it stays false, so the caller can read every key first and test it a single time
    // at the end.
    bool ok = true;

    // A missing key leaves the caller's default in place and is not an error. The other readers
    // treat absence the same way.
    void flag(const char* key, bool& out) {
        if (auto it = object.find(key); it != object.end()) {
            if (it->is_boolean()) out = it->get<bool>();
            else ok = false;
        }
    }
    // Accepts whole numbers as well as fractions, so both 0 and 0.0 can stand for a percentage.
    void number(const char* key, double& out) {
        if (auto it = object.find(key); it != object.end()) {
            if (it->is_number()) out = it->get<double>();
            else ok = false;
        }
    }
    // Takes whole numbers from 0 up. The second branch covers a non-negative value that the JSON
    // library holds as signed; -1 and 12.0 both clear ok.
    void count(const char* key, std::uint64_t& out) {
        if (auto it = object.find(key); it != object.end()) {
            if (it->is_number_unsigned()) out = it->get<std::uint64_t>();
            else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) out = it->get<std::uint64_t>();
            else ok = false;
        }
    }
    void text(const char* key, std::string& out) {
        if (auto it = object.find(key); it != object.end()) {
            if (it->is_string()) out = it->get<std::string>();
            else ok = false;
        }
    }
};

}  // namespace

// Parses strictly: malformed JSON, an object with a repeated key and a value of the wrong type all
// give none, so the caller never works with a half-read object.
std::optional<WmiDefragAnalysis> parse_wmi_defrag_analysis(std::string_view text) {
    // A key given twice makes the object ambiguous: refuse it rather than pick one.
    std::vector<std::set<std::string>> keys_by_depth;
    bool duplicate = false;
    // The library reports an object's start at the depth outside it and its keys one deeper, hence
    // level + 1. For {"a":{"b":1},"b":2} the inner b is recorded at depth 2 and the outer one at
    // depth 1, so they do not clash.
    const auto watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        if (event == json::parse_event_t::object_start) {
            if (keys_by_depth.size() <= level + 1) keys_by_depth.resize(level + 2);
            // Emptied at each object start, so two sibling objects at the same depth may use the
            // same key.
            keys_by_depth[level + 1].clear();
        } else if (event == json::parse_event_t::key) {
            if (keys_by_depth.size() <= level) keys_by_depth.resize(level + 1);
            if (!keys_by_depth[level].insert(parsed.get<std::string>()).second) duplicate = true;
        }
        // Returning false would only drop the value and let parsing go on, so a repeat is noted in
        // the flag and judged after the parse.
        return true;
    };
    json object;
    try {
        // Throws on empty text and on anything but white space after the first value.
        object = json::parse(text.begin(), text.end(), watch_keys);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    // A bare number or an array is valid JSON too and gets past the parser, so the type is tested
    // here.
    if (duplicate || !object.is_object()) return std::nullopt;

    WmiDefragAnalysis analysis;
    WmiReader read{object};
    read.flag("defragRecommended", analysis.defrag_recommended);
    read.number("percentFragmentation", analysis.percent_fragmentation);
    read.number("averageFragmentsPerFile", analysis.average_fragments_per_file);
    read.count("averageFreeSpacePerExtent", analysis.average_free_space_per_extent);
    read.count("largestFreeExtent", analysis.largest_free_extent);
    read.count("freeSpaceBytes", analysis.free_space_bytes);
    read.count("totalMovableFiles", analysis.total_movable_files);
    read.text("mediaType", analysis.media_type);
    read.text("busType", analysis.bus_type);
    read.text("volumeLabel", analysis.volume_label);
    if (!read.ok) return std::nullopt;
    return analysis;
}

json to_json(const VolumeAnalysis& analysis) {
    // An absent MFT figure is written as null, which keeps it apart from a measured 0.
    return {{"letter", analysis.letter},
            {"mediaType", analysis.media_type},
            {"fragmentedPercent", analysis.fragmented_percent},
            {"averageFragmentsPerFile", analysis.average_fragments_per_file},
            {"largestFreeSpaceBytes", analysis.largest_free_space_bytes},
            {"fragmentedFileCount", analysis.fragmented_file_count},
            {"mftFragmentationPercent",
             analysis.mft_fragmentation_percent ? json(*analysis.mft_fragmentation_percent) : json(nullptr)},
            {"needsOptimization", analysis.needs_optimization},
            {"healthScore", analysis.health_score},
            {"recommendation", analysis.recommendation},
            {"defragRecommended", analysis.defrag_recommended},
            {"averageFreeSpacePerExtentBytes", analysis.average_free_space_per_extent_bytes},
            {"summary", analysis.summary}};
}

// Goes line by line, not word by word, so the earliest usable line wins whatever the order of the
// table. "Fragmentation:" alone is passed over, and a later "Percent fragmented = 7%" gives 7.
std::optional<double> find_keyword_number(std::string_view text, const KeywordTable& words) {
    for (const auto line : split_lines(text)) {
        // The table's words are matched against lowered text, so an entry with a capital letter
        // would never be found.
        const std::string lower = unicode_lower(line);
        const auto word = std::find_if(words.begin(), words.end(),
                                       [&lower](std::string_view w) { return lower.find(w) != std::string::npos; });
        if (word == words.end()) continue;
        // The number is read from the line as written; one without a number passes to the next line.
        if (auto number = parse_percent_before_sign(line)) return number;
    }
    return std::nullopt;
}

// Matches anywhere in the text, so a label such as "FastSSD1" counts.
bool label_suggests_ssd(std::string_view text) {
    const std::string lower = unicode_lower(text);
    return lower.find("ssd") != std::string::npos || lower.find("nvme") != std::string::npos ||
           lower.find("固态") != std::string::npos;
}

std::uint64_t to_unsigned_count(double value) {
    // NaN compares false with everything and would slip past both range tests, so it is caught by
    // name.
    if (std::isnan(value) || value <= 0) return 0;
    // The bound is 2^64, the first double that no longer fits. Converting it or anything larger
    // would be undefined behaviour. The largest 64-bit integer itself has no exact double, so it
    // cannot serve as the bound.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

namespace {

// Compares case as it stands; the caller lowers the text and passes lower-case words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [text](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace

// Asks the sources in a fixed order and the first clear answer wins: drive list, query, labels,
// then the wording of the report. A removable drive is "usb" even when the query calls it an SSD.
std::string detect_media_type(const std::optional<DiskVolume>& listed, const std::optional<WmiDefragAnalysis>& quick,
                              std::string_view detailed_text) {
    if (listed && platform::iequals_ascii(listed->drive_type, "removable")) return "usb";
    if (quick) {
        const std::string bus = platform::ascii_lower(quick->bus_type);
        // The bus is tested before the media type, so an SSD in a USB case is "usb" and later gets
        // the verdict for USB drives.
        if (bus.find("usb") != std::string::npos) return "usb";
        const std::string media = platform::ascii_lower(trim_unicode_space(quick->media_type));
        // Only these three exact words are taken over. "unknown" or an empty text falls through to
        // the weaker hints below.
        if (media == "usb" || media == "ssd" || media == "hdd") return media;
        if (bus.find("nvme") != std::string::npos) return "ssd";
        if (label_suggests_ssd(quick->volume_label)) return "ssd";
    }
    // Reached without a query result or when the query settled nothing; the drive list may carry a
    // label the query lacked.
    if (label_suggests_ssd(listed ? listed->label : std::string())) return "ssd";
    const std::string report = unicode_lower(detailed_text);
    // SSD words must be tried first: "固态硬盘" contains both "固态" and "硬盘" and would otherwise be
    // taken for a hard disk.
    if (contains_any(report, {"solid state", "ssd", "固态"})) return "ssd";
    if (contains_any(report, {"hard disk", "hdd", "硬盘"})) return "hdd";
    return "unknown";
}

// Chooses the rule by media type. A recommendation from the system (rec) counts as much as passing
// the percentage limit, so a drive at 0% can still be flagged.
HealthVerdict score_volume(std::string_view media_type, double pct, bool rec, bool eligible) {
    // A drive that is not listed, may not be optimised or is on USB gets a fixed good verdict
    // whatever its figures are.
    if (!eligible || media_type == "usb") return {90, "good"};
    // Neither branch recommends a defrag for an SSD; 10% or a system recommendation leads to a
    // retrim.
    if (media_type == "ssd") return (pct >= 10 || rec) ? HealthVerdict{78, "retrim"} : HealthVerdict{94, "good"};
    if (media_type == "hdd") {
        // The clamp keeps b within 0 to 100, so the casts to eight bits below cannot overflow.
        const double b = std::round(100.0 - std::clamp(pct, 0.0, 100.0));
        // At 12.4% b is 88, giving 80 and "defrag". At 2% with rec set, b is 98, giving 90 and
        // "optimize". At 70% the 22 that is left is raised to the floor of 40.
        if (pct >= 5 || rec)
            return {static_cast<std::uint8_t>(std::max(b - 8.0, 40.0)), pct >= 10 ? "defrag" : "optimize"};
        return {static_cast<std::uint8_t>(b), "good"};
    }
    // Unknown media: below 1% only rec can lead here, and a retrim is chosen as there is next to
    // nothing to defragment.
    if (pct >= 5 || rec) return {82, pct < 1 ? "retrim" : (pct >= 10 ? "defrag" : "optimize")};
    // Only percentages below 5 get this far, so 4% scores 92.
    return {static_cast<std::uint8_t>(std::round(96.0 - std::clamp(pct, 0.0, 20.0))), "good"};
}

// Works from its arguments alone, without touching the drive. The order matters: media type and
// figures are filled in before score_volume reads them.
VolumeAnalysis build_volume_analysis(std::string_view target, const std::optional<DiskVolume>& listed,
                                     const std::optional<WmiDefragAnalysis>& quick, std::string_view detailed_text) {
    VolumeAnalysis analysis;
    analysis.letter = std::string(target);
    analysis.media_type = detect_media_type(listed, quick, detailed_text);

    // With a query result these four figures come from it even where they are 0; the report is not
    // used to fill such gaps.
    if (quick) {
        analysis.fragmented_percent = quick->percent_fragmentation;
        analysis.average_fragments_per_file = quick->average_fragments_per_file;
        analysis.defrag_recommended = quick->defrag_recommended;
        analysis.average_free_space_per_extent_bytes = quick->average_free_space_per_extent;
    } else {
        analysis.fragmented_percent = find_keyword_number(detailed_text, fragmentation_words).value_or(0);
        analysis.average_fragments_per_file = find_keyword_number(detailed_text, average_fragments_words).value_or(0);
        // Without the query there is no system recommendation, so 5% stands in for one. It is the
        // same limit that score_volume uses for hard disks and unknown media.
        analysis.defrag_recommended = analysis.fragmented_percent >= 5;
        analysis.average_free_space_per_extent_bytes =
            to_unsigned_count(find_keyword_number(detailed_text, average_free_space_words).value_or(0));
    }

    const std::uint64_t reported_largest =
        to_unsigned_count(find_keyword_number(detailed_text, largest_free_words).value_or(0));
    // Here 0 means unknown, so each source is tried until one gives a positive size. The last two
    // are the total free space, an upper bound for the largest free piece: with no extent reported
    // and 50 GB free, the result is 50 GB.
    if (quick && quick->largest_free_extent > 0) analysis.largest_free_space_bytes = quick->largest_free_extent;
    else if (reported_largest > 0) analysis.largest_free_space_bytes = reported_largest;
    else if (quick && quick->free_space_bytes > 0) analysis.largest_free_space_bytes = quick->free_space_bytes;
    else if (listed) analysis.largest_free_space_bytes = listed->free_bytes;

    // This count and the MFT figure have no source but the report. Without one the count is 0 and
    // the MFT figure stays empty.
    analysis.fragmented_file_count =
        to_unsigned_count(find_keyword_number(detailed_text, fragmented_files_words).value_or(0));
    analysis.mft_fragmentation_percent = find_keyword_number(detailed_text, mft_words);

    // A drive absent from the list is not eligible, so it scores 90 and "good" whatever the query
    // found.
    const bool eligible = listed && listed->optimizable;
    const HealthVerdict verdict =
        score_volume(analysis.media_type, analysis.fragmented_percent, analysis.defrag_recommended, eligible);
    analysis.health_score = verdict.score;
    analysis.recommendation = verdict.recommendation;
    // Derived from the verdict, so the flag and the recommendation cannot contradict each other.
    analysis.needs_optimization = verdict.recommendation != "good";
    return analysis;
}

// The drive reaches the script only through VORLENT_DRIVE, so no drive text can change what
// it does. No double quotes anywhere: the script travels as one command-line argument.
const std::string_view quick_query_script =
    "[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)\n"
    "$ErrorActionPreference = 'Continue'\n"
    "Import-Module Storage -ErrorAction SilentlyContinue | Out-Null\n"
    "$drive = [string]$env:VORLENT_DRIVE\n"
    "$v = Get-CimInstance -ClassName Win32_Volume -Filter ('DriveLetter=''{0}''' -f $drive)\n"
    "if (-not $v) { exit 2 }\n"
    "$a = $null\n"
    "try { $a = Invoke-CimMethod -InputObject $v -MethodName DefragAnalysis -ErrorAction Stop } catch {}\n"
    "$media = 'unknown'\n"
    "$bus = ''\n"
    "try {\n"
    "  $dl = $drive.TrimEnd(':')\n"
    "  $part = Get-Partition -DriveLetter $dl -ErrorAction Stop\n"
    "  $disk = Get-Disk -Number $part.DiskNumber -ErrorAction Stop\n"
    "  $bus = [string]$disk.BusType\n"
    "  if ($bus -match 'USB') { $media = 'usb' } elseif ($bus -match 'NVMe') { $media = 'ssd' }\n"
    "  $mt = if ($null -eq $disk.MediaType) { '' } else { [string]$disk.MediaType }\n"
    "  if ($media -ne 'usb') { if ($mt -match '^(4|SSD)$') { $media = 'ssd' } elseif ($mt -match '^(3|HDD)$') { "
    "$media = 'hdd' } }\n"
    "  $pd = $null\n"
    "  try { $pd = Get-PhysicalDisk -DeviceNumber $disk.Number -ErrorAction Stop } catch {\n"
    "    try { $pd = Get-PhysicalDisk -ErrorAction Stop | Where-Object { $_.DeviceId -eq [string]$disk.Number "
    "-or $_.FriendlyName -eq $disk.FriendlyName } | Select-Object -First 1 } catch { $pd = $null }\n"
    "  }\n"
    "  if ($pd) {\n"
    "    $pmt = if ($null -eq $pd.MediaType) { '' } else { [string]$pd.MediaType }\n"
    "    $pbus = [string]$pd.BusType\n"
    "    if ($pbus -match 'USB' -or $bus -match 'USB') { $media = 'usb' }\n"
    "    elseif ($pmt -match '^(4|SSD)$' -or $pbus -match 'NVMe') { $media = 'ssd' }\n"
    "    elseif ($pmt -match '^(3|HDD)$') { $media = 'hdd' }\n"
    "    elseif (($null -ne $pd.SpindleSpeed) -and ([int]$pd.SpindleSpeed -eq 0) -and ($media -eq 'unknown') -and "
    "($pbus -notmatch 'USB') -and ($bus -notmatch 'USB')) { $media = 'ssd' }\n"
    "  }\n"
    "} catch {}\n"
    "$label = [string]$v.Label\n"
    "if ($media -eq 'unknown' -and $label -match 'SSD|NVMe|固态' -and $bus -notmatch 'USB') { $media = 'ssd' }\n"
    "if ($bus -match 'USB') { $media = 'usb' }\n"
    "$pct = 0.0; $avg = 0.0; $avgFree = [uint64]0; $largest = [uint64]0; $movable = [uint64]0; $rec = $false\n"
    // The method hands its figures back in an out object beside DefragRecommended.
    "$d = $null\n"
    "if ($null -ne $a) { if ($null -ne $a.DefragAnalysis) { $d = $a.DefragAnalysis } else { $d = $a } }\n"
    "if ($null -ne $d) {\n"
    "  if ($null -ne $d.PercentFragmentation) { $pct = [double]$d.PercentFragmentation } elseif ($null -ne "
    "$d.FilePercentFragmentation) { $pct = [double]$d.FilePercentFragmentation }\n"
    "  if ($null -ne $d.AverageFragmentsPerFile) { $avg = [double]$d.AverageFragmentsPerFile }\n"
    "  if ($null -ne $d.AverageFreeSpacePerExtent) { $avgFree = [uint64]$d.AverageFreeSpacePerExtent }\n"
    "  if ($null -ne $d.LargestFreeExtentSize) { $largest = [uint64]$d.LargestFreeExtentSize } elseif ($null -ne "
    "$d.LargestFreeSpaceExtent) { $largest = [uint64]$d.LargestFreeSpaceExtent }\n"
    "  if ($null -ne $d.TotalMovableFiles) { $movable = [uint64]$d.TotalMovableFiles }\n"
    "}\n"
    "if ($null -ne $a -and $null -ne $a.DefragRecommended) { $rec = [bool]$a.DefragRecommended }\n"
    "$free = [uint64]0\n"
    "if ($null -ne $v.FreeSpace) { $free = [uint64]$v.FreeSpace }\n"
    "[pscustomobject]@{ defragRecommended = $rec; percentFragmentation = $pct; averageFragmentsPerFile = $avg; "
    "averageFreeSpacePerExtent = $avgFree; largestFreeExtent = $largest; freeSpaceBytes = $free; "
    "totalMovableFiles = $movable; mediaType = $media; busType = $bus; volumeLabel = $label } | ConvertTo-Json "
    "-Compress\n";

std::optional<std::string> analysis_report_text(std::uint32_t exit_code, const std::string& output,
                                                const std::string& errors) {
    // A failing run that printed something is kept, since its figures may still be usable. Exit
    // code 5 with blank output and text only on the error stream gives none.
    if (exit_code != 0 && trim_unicode_space(output).empty()) return std::nullopt;
    return output + "\n" + errors;
}

namespace {

// The two tools run one after the other, so a detailed analysis can wait for both limits, 345
// seconds in all.
constexpr auto quick_query_limit = std::chrono::seconds(45);
constexpr auto detailed_report_limit = std::chrono::seconds(300);

// The tool's result, or none when it could not be run or ran out of time. Both streams
// are drained while it runs, so a chatty tool never stalls until its limit.
std::optional<platform::RunResult> run_tool(const std::filesystem::path& program,
                                            const std::vector<std::wstring>& arguments,
                                            std::chrono::seconds limit) {
    platform::RunOptions options;
    options.timeout = limit;
    try {
        platform::RunResult result = platform::run_process(program, arguments, options);
        // Output collected before the time ran out is dropped too, so a cut-off report is never
        // read as a whole one.
        if (result.timed_out) return std::nullopt;
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Runs the sources in sequence on the calling thread and returns when the last has ended or timed
// out, which may take minutes.
VolumeAnalysis analyze_volume_quick(std::string_view drive, bool detailed, const AnalysisTools& tools) {
    const ConsoleDecoder decode =
        tools.decode ? tools.decode : ConsoleDecoder([](std::string_view bytes) { return platform::decode_console_output(bytes); });
    const std::string target = normalize_volume_letter(drive);

    // Stays empty when no listed drive matches, which later makes the drive ineligible for
    // optimisation.
    std::optional<DiskVolume> listed;
    for (const auto& volume : list_disk_volumes()) {
        // Letter case must not make a drive fall out of its own list.
        if (same_drive(volume.letter, target)) {
            listed = volume;
            break;
        }
    }

    std::optional<WmiDefragAnalysis> quick;
    const platform::ScriptOutcome query =
        platform::run_powershell_script(quick_query_script, {{L"VORLENT_DRIVE", platform::widen(target)}}, quick_query_limit);
    // ok() is tested before the output is dereferenced. A failed script and output that does not
    // parse both leave quick empty.
    if (query.ok()) quick = parse_wmi_defrag_analysis(trim_unicode_space(*query.output));

    std::string report;
    if (detailed) {
        const std::vector<std::wstring> report_args = {platform::widen(target), L"/A", L"/V"};
        // run_tool gives none on a failed start or a timeout. A non-zero exit code still comes
        // through, and analysis_report_text decides whether its text is used.
        if (auto run = run_tool(tools.defrag.empty() ? defrag_exe_path() : tools.defrag, report_args,
                                detailed_report_limit)) {
            report = analysis_report_text(run->exit_code, decode(run->stdout_bytes), decode(run->stderr_bytes))
                         .value_or("");
        }
    }
    return build_volume_analysis(target, listed, quick, report);
}

void register_disk_analysis_commands(app::CommandTable& table) {
    table.add({"analyze_disk_volume", app::CommandMode::Async,
               {app::param::text("letter"), app::param::optional_boolean("detailed")},
               [](const app::CommandArgs& args, app::CommandContext&) {
                   const std::string letter = args.text("letter");
                   // Leaving the argument out asks for the detailed form, and so for the long
                   // defrag run.
                   const bool detailed = args.optional_boolean("detailed").value_or(true);
                   // The drive goes into a PowerShell script and a command line: nothing but a drive.
                   require_drive_text(letter);
                   return to_json(analyze_volume_quick(letter, detailed));
               },
               "Disk analysis task failed: "});
}

}  // namespace vorlent::disk

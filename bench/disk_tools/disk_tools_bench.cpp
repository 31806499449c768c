// Times the disk tools on a folder given on the command line and prints one JSON line:
//   disk_tools_bench map <folder>
//   disk_tools_bench dups <folder> <groups-file>   (groups as relative paths, for comparison)
//   disk_tools_bench shred <file> <passes>

#include "disk/duplicate_finder.h"
#include "disk/folder_map.h"
#include "disk/shredder.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vorlent;
using Clock = std::chrono::steady_clock;

class SilentApp : public app::AppHandle {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int run_map(const std::string& folder) {
    const auto start = Clock::now();
    const auto children = disk::list_directory_children(folder);
    const double seconds = seconds_since(start);
    std::uint64_t bytes = 0, files = 0;
    for (const auto& child : children) {
        bytes += child.size_bytes;
        files += child.is_dir ? child.child_count : 1;
    }
    std::printf("%s\n", nlohmann::json{{"seconds", seconds}, {"children", children.size()}, {"bytes", bytes}, {"files", files}}
                            .dump()
                            .c_str());
    return 0;
}

int run_dups(const std::string& folder, const std::string& groups_file) {
    SilentApp app;
    const auto start = Clock::now();
    const auto result = disk::run_duplicate_scan({folder}, app);
    const double seconds = seconds_since(start);
    // One line per group: its members relative to the folder, sorted, separated by tabs.
    std::vector<std::string> lines;
    for (const auto& group : result.groups) {
        std::vector<std::string> members;
        for (const auto& file : group.files) {
            std::string relative = file.path.substr(std::min(file.path.size(), folder.size() + 1));
            std::replace(relative.begin(), relative.end(), '\\', '/');
            members.push_back(relative);
        }
        std::sort(members.begin(), members.end());
        std::string line;
        for (const auto& member : members) line += (line.empty() ? "" : "\t") + member;
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::ofstream out(platform::path_from_utf8(groups_file), std::ios::binary);
    for (const auto& line : lines) out << line << "\n";
    std::printf("%s\n", nlohmann::json{{"seconds", seconds}, {"groups", result.total_groups}, {"wastedBytes", result.total_wasted_bytes}}
                            .dump()
                            .c_str());
    return 0;
}

int run_shred(const std::string& file, std::uint32_t passes) {
    const auto start = Clock::now();
    const auto bytes = disk::shred_files({file}, passes, disk::ShredProtectedFolders{});
    const double seconds = seconds_since(start);
    const double mb_per_second_per_pass = seconds > 0 ? static_cast<double>(bytes) * passes / 1e6 / seconds : 0;
    std::printf("%s\n", nlohmann::json{{"seconds", seconds}, {"bytes", bytes}, {"passes", passes}, {"mbPerSecond", mb_per_second_per_pass}}
                            .dump()
                            .c_str());
    return 0;
}

}  // namespace

int main() {
    // The UTF-16 command line: paths may hold any character.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::narrow(argv[i]));
    LocalFree(argv);
    try {
        if (args.size() == 2 && args[0] == "map") return run_map(args[1]);
        if (args.size() == 3 && args[0] == "dups") return run_dups(args[1], args[2]);
        if (args.size() == 3 && args[0] == "shred") return run_shred(args[1], static_cast<std::uint32_t>(std::stoul(args[2])));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: disk_tools_bench map <folder> | dups <folder> <groups-file> | shred <file> <passes>\n");
    return 2;
}

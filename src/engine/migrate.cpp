#include "engine/migrate.h"

#include "engine/engine_cli.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

namespace vorlent::engine {

using nlohmann::ordered_json;
using platform::narrow;
using platform::widen;

bool looks_like_path(const std::string& argument) {
    return (argument.size() >= 2 && argument[1] == ':') || argument.starts_with("\\\\") || argument.starts_with("/");
}

namespace {

struct FolderOutcome {
    bool ok = false;
    std::string error;
    std::string code;
    std::uint64_t bytes = 0;
};

struct PlannedFile {
    std::wstring from;
    std::wstring to;
    std::uint64_t size = 0;
};

FolderOutcome fail(std::string code, std::string error) { return FolderOutcome{false, std::move(error), std::move(code), 0}; }

// Byte-for-byte comparison of two files; false when either cannot be read.
bool same_content(const std::wstring& a, const std::wstring& b) {
    const auto open = [](const std::wstring& path) {
        return platform::UniqueHandle(CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    };
    const platform::UniqueHandle first = open(a);
    const platform::UniqueHandle second = open(b);
    if (!first || !second) return false;
    LARGE_INTEGER size_a{}, size_b{};
    if (!GetFileSizeEx(first.get(), &size_a) || !GetFileSizeEx(second.get(), &size_b) || size_a.QuadPart != size_b.QuadPart)
        return false;
    std::vector<char> buffer_a(1 << 20), buffer_b(1 << 20);
    for (;;) {
        DWORD read_a = 0, read_b = 0;
        if (!ReadFile(first.get(), buffer_a.data(), static_cast<DWORD>(buffer_a.size()), &read_a, nullptr) ||
            !ReadFile(second.get(), buffer_b.data(), static_cast<DWORD>(buffer_b.size()), &read_b, nullptr) || read_a != read_b)
            return false;
        if (read_a == 0) return true;
        if (std::memcmp(buffer_a.data(), buffer_b.data(), read_a) != 0) return false;
    }
}

bool create_directories(const std::wstring& dir) {
    if (CreateDirectoryW(long_path(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    const auto slash = dir.rfind(L'\\');
    if (slash == std::wstring::npos || slash < 3) return false;
    return create_directories(dir.substr(0, slash)) &&
           (CreateDirectoryW(long_path(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

FolderOutcome move_folder(const std::wstring& src, const std::wstring& dst, EngineContext& ctx,
                          const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
    if (src.empty() || dst.empty()) return fail("INVALID_PATH", "Source and destination must be absolute paths");
    if (path_within(dst, src) || path_within(src, dst)) return fail("TARGET_INSIDE_SOURCE", "The destination lies inside the source, or the other way round");
    DirEntry entry;
    if (!ctx.lister->stat(src, entry) || !entry.is_directory()) return fail("SOURCE_MISSING", narrow(src) + ": folder not found");
    if (entry.is_link()) return fail("SOURCE_IS_LINK", narrow(src) + ": the folder is a link and was left alone");
    if (src.size() <= 3) return fail("INVALID_PATH", "A drive root cannot be moved");

    // Plan: every file and folder below the source; links stay where they are.
    std::vector<PlannedFile> files;
    std::vector<std::wstring> dirs{L""};
    std::uint64_t total = 0;
    std::size_t links = 0;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const std::wstring rel = dirs[i];
        std::vector<DirEntry> entries;
        if (!ctx.lister->list(rel.empty() ? src : join(src, rel), entries)) continue;
        for (const auto& e : entries) {
            const std::wstring child = rel.empty() ? e.name : rel + L"\\" + e.name;
            if (e.is_link()) {
                ++links;
                continue;
            }
            if (e.is_directory()) {
                dirs.push_back(child);
            } else {
                files.push_back(PlannedFile{join(src, child), join(dst, child), e.size});
                total += e.size;
            }
        }
    }
    for (const auto& rel : dirs)
        if (!create_directories(rel.empty() ? dst : join(dst, rel)))
            return fail("DEST_UNWRITABLE", narrow(rel.empty() ? dst : join(dst, rel)) + ": " + platform::last_io_error_text());

    // Copy under a temporary name and rename, so a destination file is whole or absent. A
    // file that is already there with the same content was copied by an earlier, interrupted
    // move and is taken as it is; anything else there is never overwritten.
    std::uint64_t copied = 0;
    for (const auto& f : files) {
        DirEntry existing;
        if (ctx.lister->stat(f.to, existing)) {
            if (existing.is_directory() || existing.is_link() || !same_content(f.from, f.to))
                return fail("DEST_EXISTS", narrow(f.to) + ": already exists");
            copied += f.size;
            progress(copied, total);
            continue;
        }
        const std::wstring partial = f.to + L".vorlent-partial";
        if (!CopyFileExW(long_path(f.from).c_str(), long_path(partial).c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_COPY_SYMLINK) ||
            !MoveFileExW(long_path(partial).c_str(), long_path(f.to).c_str(), 0)) {
            const std::string text = narrow(f.from) + ": " + platform::last_io_error_text();
            DeleteFileW(long_path(partial).c_str());
            return fail("COPY_FAILED", text);
        }
        copied += f.size;
        progress(copied, total);
    }
    // Every copy is read back before anything is removed.
    for (const auto& f : files)
        if (!same_content(f.from, f.to)) return fail("VERIFY_FAILED", narrow(f.to) + ": the copy differs from the original");
    // Only now the originals go; a file that cannot be removed stays in both places.
    std::string leftover;
    for (const auto& f : files)
        if (!DeleteFileW(long_path(f.from).c_str()) && leftover.empty())
            leftover = narrow(f.from) + ": " + platform::last_io_error_text();
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
        if (!it->empty()) RemoveDirectoryW(long_path(join(src, *it)).c_str());
    FolderOutcome outcome{true, {}, {}, copied};
    if (!leftover.empty()) {
        outcome.ok = false;
        outcome.code = "SOURCE_NOT_REMOVED";
        outcome.error = "Copied, but some originals could not be removed: " + leftover;
    } else if (links > 0) {
        outcome.error = std::to_string(links) + " links were left in the original folder";
    }
    return outcome;
}

}  // namespace

int run_migration(const std::vector<std::string>& args, EngineContext& ctx) {
    ordered_json results = ordered_json::array();
    ordered_json errors = ordered_json::array();
    std::uint64_t moved = 0;
    bool all_ok = true;
    auto last = std::chrono::steady_clock::time_point{};
    if (args.size() % 2 != 0) {
        errors.push_back("Source and destination paths must come in pairs");
        all_ok = false;
    }
    const std::size_t pairs = args.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string& src_text = args[2 * i];
        const std::string& dst_text = args[2 * i + 1];
        const auto report = [&](std::uint64_t done, std::uint64_t total) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < std::chrono::milliseconds(100)) return;
            last = now;
            const unsigned share = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
            const unsigned percent = static_cast<unsigned>((i * 100 + share) / (pairs == 0 ? 1 : pairs));
            ctx.emit(ordered_json{{"event", "progress"}, {"percent", percent}, {"status", "Moving " + src_text}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace));
        };
        report(0, 0);
        FolderOutcome outcome;
        try {
            outcome = move_folder(normalize_absolute(widen(src_text)), normalize_absolute(widen(dst_text)), ctx, report);
        } catch (const std::exception& failure) {
            outcome = fail("FAILED", failure.what());
        }
        if (!outcome.ok) {
            all_ok = false;
            errors.push_back(src_text + ": " + outcome.error);
        }
        moved += outcome.bytes;
        if (ctx.log) ctx.log("migrate " + src_text + " -> " + dst_text + ": " + (outcome.ok ? "ok" : outcome.code));
        results.push_back(ordered_json{{"src", src_text}, {"dst", dst_text}, {"ok", outcome.ok}, {"error", outcome.error},
                                       {"code", outcome.code}, {"bytesMoved", outcome.bytes}});
    }
    ctx.emit(ordered_json{{"ok", all_ok}, {"bytesMoved", moved}, {"errors", errors}, {"results", results}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
}

}  // namespace vorlent::engine

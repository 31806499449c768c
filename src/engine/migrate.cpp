#include "engine/migrate.h"

#include "engine/engine_cli.h"
#include "platform/compiler_warnings.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>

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

FolderOutcome fail(std::string code, std::string error) { return FolderOutcome{false, std::move(error), std::move(code), 0}; }

// Who a file or folder is, whatever name reaches it: a subst drive, a junction, a mapped
// share or an 8.3 name all lead to the same volume serial and file index, and to the same
// final path.
struct FileIdentity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    std::wstring final_path;
    std::uint64_t size = 0;
    FILETIME last_write{};
};

std::optional<FileIdentity> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    FileIdentity id;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.last_write = info.ftLastWriteTime;
    std::wstring buffer(1024, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    if (length > 0 && length < buffer.size()) id.final_path = buffer.substr(0, length);
    return id;
}

bool same_object(const FileIdentity& a, const FileIdentity& b) {
    // Some network file systems give every file the index 0: that says nothing.
    if (a.index != 0 && a.volume == b.volume && a.index == b.index) return true;
    return !a.final_path.empty() && same_path(a.final_path, b.final_path);
}

// Opens whatever the path leads to (links followed), only to ask who it is.
std::optional<FileIdentity> identity_at(const std::wstring& path) {
    const platform::UniqueHandle handle(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::nullopt;
    return identity_of(handle.get());
}

std::wstring parent_of(const std::wstring& path) {
    const auto slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || path.size() <= 3) return {};
    return slash == 2 && path[1] == L':' ? path.substr(0, 3) : path.substr(0, slash);
}

// True when `path` or one of its existing parents is the folder `folder`.
bool leads_into(std::wstring path, const FileIdentity& folder) {
    for (; !path.empty(); path = parent_of(path)) {
        const auto id = identity_at(path);
        if (id && same_object(*id, folder)) return true;
    }
    return false;
}

// Byte-for-byte comparison of two open files from their start; false when either cannot be
// read.
bool same_content(HANDLE first, HANDLE second) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(first, zero, nullptr, FILE_BEGIN) || !SetFilePointerEx(second, zero, nullptr, FILE_BEGIN))
        return false;
    LARGE_INTEGER size_a{}, size_b{};
    if (!GetFileSizeEx(first, &size_a) || !GetFileSizeEx(second, &size_b) || size_a.QuadPart != size_b.QuadPart)
        return false;
    std::vector<char> buffer_a(1 << 20), buffer_b(1 << 20);
    for (;;) {
        DWORD read_a = 0, read_b = 0;
        if (!ReadFile(first, buffer_a.data(), static_cast<DWORD>(buffer_a.size()), &read_a, nullptr) ||
            !ReadFile(second, buffer_b.data(), static_cast<DWORD>(buffer_b.size()), &read_b, nullptr) || read_a != read_b)
            return false;
        if (read_a == 0) return true;
        if (std::memcmp(buffer_a.data(), buffer_b.data(), read_a) != 0) return false;
    }
}

platform::UniqueHandle open_for_reading(const std::wstring& path, DWORD extra_access = 0) {
    // No write sharing: nobody changes the file while it is copied, compared or removed.
    return platform::UniqueHandle(CreateFileW(long_path(path).c_str(), GENERIC_READ | extra_access, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool create_directories(const std::wstring& dir) {
    if (CreateDirectoryW(long_path(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    const auto slash = dir.rfind(L'\\');
    if (slash == std::wstring::npos || slash < 3) return false;
    return create_directories(dir.substr(0, slash)) &&
           (CreateDirectoryW(long_path(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

// What a walk of the source found: its files and folders (relative), the links it left
// alone, and the first folder it could not list.
struct SourceTree {
    std::vector<std::wstring> files;
    std::vector<std::wstring> dirs{L""};
    std::size_t links = 0;
    std::wstring unreadable;
};

SourceTree walk_source(const std::wstring& src, DirectoryLister& lister) {
    // The first folder's L"" copies no character, which GCC takes for a copy past the literal's end.
    VORLENT_GCC_FALSE_BOUNDS_BEGIN
    SourceTree tree;
    VORLENT_GCC_FALSE_BOUNDS_END
    for (std::size_t i = 0; i < tree.dirs.size(); ++i) {
        const std::wstring rel = tree.dirs[i];
        std::vector<DirEntry> entries;
        if (!lister.list(rel.empty() ? src : join(src, rel), entries)) {
            tree.unreadable = rel.empty() ? src : join(src, rel);
            return tree;
        }
        for (const auto& e : entries) {
            const std::wstring child = rel.empty() ? e.name : rel + L"\\" + e.name;
            if (e.is_link()) ++tree.links;
            else if (e.is_directory()) tree.dirs.push_back(child);
            else tree.files.push_back(child);
        }
    }
    return tree;
}

// One file copied: what the original was when it was copied.
struct CopiedFile {
    std::wstring from;
    std::wstring to;
    FileIdentity original;
};

// Copies one file under a temporary name and renames it, so a destination file is whole or
// absent; the original is held without write sharing meanwhile. A destination that is
// already there with the same content was copied by an earlier, interrupted move and is
// taken as it is; anything else there is never overwritten. Nullopt on success.
std::optional<FolderOutcome> copy_one(const std::wstring& from, const std::wstring& to, CopiedFile& copied) {
    const platform::UniqueHandle source = open_for_reading(from);
    if (!source) return fail("COPY_FAILED", narrow(from) + ": " + platform::last_io_error_text());
    const auto original = identity_of(source.get());
    if (!original) return fail("COPY_FAILED", narrow(from) + ": " + platform::last_io_error_text());
    if (const auto existing = identity_at(to)) {
        if (same_object(*existing, *original))
            return fail("SAME_FILE", narrow(to) + ": is the original itself under another name; nothing was moved");
        const platform::UniqueHandle there = open_for_reading(to);
        if (!there || !same_content(source.get(), there.get())) return fail("DEST_EXISTS", narrow(to) + ": already exists");
    } else {
        const std::wstring partial = to + L".vorlent-partial";
        if (!CopyFileExW(long_path(from).c_str(), long_path(partial).c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_COPY_SYMLINK) ||
            !MoveFileExW(long_path(partial).c_str(), long_path(to).c_str(), 0)) {
            const std::string text = narrow(from) + ": " + platform::last_io_error_text();
            DeleteFileW(long_path(partial).c_str());
            return fail("COPY_FAILED", text);
        }
    }
    copied = CopiedFile{from, to, *original};
    return std::nullopt;
}

// The original goes only when it is still what was copied and the copy, a different file,
// holds the same bytes: checked and deleted through one handle that nobody can write through
// meanwhile. Empty on success, else why the original stays.
std::string verify_and_delete(const CopiedFile& file) {
    const platform::UniqueHandle source = open_for_reading(file.from, DELETE);
    if (!source) return narrow(file.from) + ": " + platform::last_io_error_text();
    const auto now = identity_of(source.get());
    if (!now || !same_object(*now, file.original) || now->size != file.original.size ||
        !same_time(now->last_write, file.original.last_write))
        return narrow(file.from) + ": changed after it was copied";
    const platform::UniqueHandle copy = open_for_reading(file.to);
    const auto copy_id = copy ? identity_of(copy.get()) : std::nullopt;
    if (!copy_id || same_object(*copy_id, *now)) return narrow(file.to) + ": the copy cannot be told apart from the original";
    if (!same_content(source.get(), copy.get())) return narrow(file.to) + ": the copy differs from the original";
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(source.get(), FileDispositionInfo, &dispose, sizeof dispose))
        return narrow(file.from) + ": " + platform::last_io_error_text();
    return {};
}

// Windows drops a trailing dot or blank from a name, except behind the \\?\ prefix: such a
// name means one folder to some calls and another to others.
bool has_ambiguous_name(const std::wstring& path) {
    for (std::size_t end = path.find(L'\\'); ; end = path.find(L'\\', end + 1)) {
        const std::size_t stop = end == std::wstring::npos ? path.size() : end;
        if (stop > 0 && (path[stop - 1] == L'.' || path[stop - 1] == L' ')) return true;
        if (end == std::wstring::npos) return false;
    }
}

FolderOutcome move_folder(const std::wstring& src, const std::wstring& dst, EngineContext& ctx,
                          const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
    if (src.empty() || dst.empty()) return fail("INVALID_PATH", "Source and destination must be absolute paths");
    for (const auto* path : {&src, &dst})
        if (has_ambiguous_name(*path))
            return fail("INVALID_PATH", narrow(*path) + ": a folder name may not end with a dot or a blank");
    if (path_within(dst, src) || path_within(src, dst)) return fail("TARGET_INSIDE_SOURCE", "The destination lies inside the source, or the other way round");
    DirEntry entry;
    if (!ctx.lister->stat(src, entry) || !entry.is_directory()) return fail("SOURCE_MISSING", narrow(src) + ": folder not found");
    if (entry.is_link()) return fail("SOURCE_IS_LINK", narrow(src) + ": the folder is a link and was left alone");
    if (src.size() <= 3) return fail("INVALID_PATH", "A drive root cannot be moved");
    // The same checks by identity: a destination that reaches the source under another name.
    const auto source_id = identity_at(src);
    if (!source_id) return fail("SOURCE_MISSING", narrow(src) + ": " + platform::last_io_error_text());
    if (leads_into(dst, *source_id)) return fail("TARGET_INSIDE_SOURCE", narrow(dst) + ": is the source folder, or lies inside it, under another name");
    if (const auto dst_id = identity_at(dst); dst_id && leads_into(src, *dst_id))
        return fail("TARGET_INSIDE_SOURCE", narrow(src) + ": lies inside the destination under another name");

    // Plan: every file and folder below the source; links stay where they are. A folder
    // that cannot be listed would be left behind, so nothing is moved.
    const SourceTree tree = walk_source(src, *ctx.lister);
    if (!tree.unreadable.empty())
        return fail("FOLDER_UNREADABLE", narrow(tree.unreadable) + ": cannot be listed; nothing was moved");
    for (const auto& rel : tree.dirs)
        if (!create_directories(rel.empty() ? dst : join(dst, rel)))
            return fail("DEST_UNWRITABLE", narrow(rel.empty() ? dst : join(dst, rel)) + ": " + platform::last_io_error_text());

    std::uint64_t total = 0;
    for (const auto& rel : tree.files) {
        DirEntry listed;
        if (ctx.lister->stat(join(src, rel), listed)) total += listed.size;
    }
    std::vector<CopiedFile> copies;
    std::uint64_t copied = 0;
    for (const auto& rel : tree.files) {
        CopiedFile file;
        if (auto failure = copy_one(join(src, rel), join(dst, rel), file)) return *failure;
        copied += file.original.size;
        copies.push_back(std::move(file));
        progress(copied, total);
    }

    // Files that appeared meanwhile, or a folder that became unreadable, would be lost with
    // the old place: the move of this folder stops before any original goes.
    const SourceTree again = walk_source(src, *ctx.lister);
    if (!again.unreadable.empty())
        return fail("FOLDER_UNREADABLE", narrow(again.unreadable) + ": cannot be listed; the originals were kept");
    const std::set<std::wstring> planned(tree.files.begin(), tree.files.end());
    for (const auto& rel : again.files)
        if (!planned.contains(rel))
            return fail("SOURCE_CHANGED", narrow(join(src, rel)) + ": appeared during the move; the originals were kept");
    // A quick look at every original before the first one goes: an edit since its copy keeps
    // all of them.
    for (const auto& file : copies) {
        const auto now = identity_at(file.from);
        if (!now || now->size != file.original.size || !same_time(now->last_write, file.original.last_write))
            return fail("SOURCE_CHANGED", narrow(file.from) + ": changed after it was copied; the originals were kept");
    }
    std::vector<std::string> kept;
    for (const auto& file : copies)
        if (std::string reason = verify_and_delete(file); !reason.empty()) kept.push_back(std::move(reason));
    for (auto it = tree.dirs.rbegin(); it != tree.dirs.rend(); ++it)
        if (!it->empty()) RemoveDirectoryW(long_path(join(src, *it)).c_str());
    // Anything still in the old place besides the links left there stays with it.
    const SourceTree left = walk_source(src, *ctx.lister);
    FolderOutcome outcome{true, {}, {}, copied};
    if (!kept.empty()) {
        outcome.ok = false;
        outcome.code = "SOURCE_NOT_REMOVED";
        outcome.error = "Copied, but " + std::to_string(kept.size()) + " originals were kept: " + kept.front();
    } else if (!left.unreadable.empty() || !left.files.empty()) {
        outcome.ok = false;
        outcome.code = "SOURCE_CHANGED";
        outcome.error = "Copied, but files appeared in the old place during the move and stay there: " +
                        (left.files.empty() ? narrow(left.unreadable) : narrow(join(src, left.files.front())));
    } else if (tree.links > 0) {
        outcome.error = std::to_string(tree.links) + " links were left in the original folder";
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
                -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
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
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return 0;
}

}  // namespace vorlent::engine

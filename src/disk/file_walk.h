#pragma once
// Folder listings for the disk tools. Every walk goes through DirectoryLister so that tests
// can present links, reparse points and folders that cannot be read: Wine shows a host link
// as a reparse point with tag 0 and cannot create junctions, so the real file system alone
// cannot reach those paths of the walkers.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::disk {

// One entry as a folder listing delivers it; nothing of it needs the file to be opened.
struct DirEntry {
    std::wstring name;
    DWORD attributes = 0;
    DWORD reparse_tag = 0;       // meaningful only with FILE_ATTRIBUTE_REPARSE_POINT
    std::uint64_t size = 0;
    std::int64_t last_write = 0; // 100-ns intervals since 1601-01-01 UTC

    bool is_directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool is_reparse_point() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    // A symbolic link, junction or mount point: a reparse point whose tag is a name surrogate.
    // Tag 0 is no valid tag on Windows; Wine reports host links that way, so it counts as a link.
    bool is_link() const {
        return is_reparse_point() && (IsReparseTagNameSurrogate(reparse_tag) || reparse_tag == 0);
    }
};

class DirectoryLister {
public:
    virtual ~DirectoryLister() = default;

    // Calls `visit` for each entry of `folder` in listing order ("." and ".." left out) until
    // it returns false. Returns the system error code when the listing cannot be opened, 0
    // otherwise.
    virtual DWORD list(const std::filesystem::path& folder, const std::function<bool(const DirEntry&)>& visit) = 0;

    // The path's own entry, a link itself rather than its target; nullopt with `error` set
    // when it cannot be read. Drive roots have no entry of their own.
    virtual std::optional<DirEntry> entry_of(const std::filesystem::path& path, DWORD& error) = 0;

    // The paths that open each named data stream of a file ("file:name:$DATA"), the unnamed
    // main stream left out; empty when the file has none or the volume keeps none.
    virtual std::vector<std::filesystem::path> named_streams(const std::filesystem::path& file) = 0;
};

// The real file system: FindFirstFileExW with FindExInfoBasic and FIND_FIRST_EX_LARGE_FETCH,
// on the \\?\ form of every path, so that names ending in a dot or a blank stay as listed.
DirectoryLister& system_lister();

// Joins a listed folder and an entry name the way the tools report paths.
std::filesystem::path child_path(const std::filesystem::path& folder, const std::wstring& name);

// Milliseconds since 1970-01-01 UTC, rounded down; 0 before 1970.
std::int64_t unix_millis(std::int64_t filetime_100ns);

// The attributes of what `path` leads to (a link followed); nullopt when nothing can be reached
// there. Names are taken as written, through the \\?\ form.
std::optional<DWORD> reached_attributes(const std::filesystem::path& path);
bool is_existing_folder(const std::filesystem::path& path);
bool is_existing_file(const std::filesystem::path& path);

// Full, long-name, ASCII lower-cased form without trailing separators, for comparing paths.
// Names are kept as written: "a." and "a" are two names.
std::wstring comparable_path(const std::filesystem::path& path);

// Where a handle opened by a path should lie: that path's comparable form, and whether it is
// on a network drive (whose files the system reports under the share's name, so no link can
// show there).
struct ExpectedPlace {
    std::wstring comparable;
    bool network_drive = false;
};
ExpectedPlace expected_place(const std::filesystem::path& path);
// `place` with listed names below it (`relative`: "dir\\file", names as the listing gave them).
ExpectedPlace place_below(const ExpectedPlace& place, std::wstring_view relative);

// Whether an open handle reached the file its path names rather than one a link led to.
// Windows shows links by their attributes; Wine shows host file links as plain files, and only
// the handle's final path tells where the name led. True when the system gives no final path.
bool handle_lies_at(HANDLE file, const ExpectedPlace& place);
bool handle_reaches_path(HANDLE file, const std::filesystem::path& path);

// Deletes the file `path` names, never what a link leads to: a link itself goes, and a name
// that leads elsewhere without showing as a link (Wine) is left alone.
struct FileDeletion {
    enum Outcome { Deleted, Failed, LeadsElsewhere } outcome;
    DWORD error = 0;  // for Failed
};
FileDeletion delete_file_itself(const std::filesystem::path& path);
// The failure line of a delete that did not happen: "{path}: {cause}".
std::string file_deletion_failure(const std::string& path_text, const FileDeletion& deletion);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

}  // namespace vorlent::disk

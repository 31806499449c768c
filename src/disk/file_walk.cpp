/*
 * Turns Windows directory listings into DirEntry values and decides whether an open handle was
 * reached by a path's own name or through a link. For that test, expected_place works out the text
 * a path should have, place_below extends it to names underneath, and handle_lies_at compares it
 * with the path the system reports for the handle. delete_file_itself marks a file for deletion
 * only after this test, on the same handle. System errors come back as codes, empty results or
 * outcomes, so callers must look at what is returned.
 */
#include "disk/file_walk.h"

#include "platform/error_text.h"
#include "platform/handle_delete.h"
#include "platform/handles.h"
#include "platform/long_path.h"
#include "platform/text.h"

#include <algorithm>
#include <limits>

namespace vorlent::disk {

namespace {

// Fills `entry` in place: a walk reuses one entry, so a name costs no allocation once the
// entry's text is long enough.
void fill_entry(DirEntry& entry, const WIN32_FIND_DATAW& data) {
    entry.name.assign(data.cFileName);
    entry.attributes = data.dwFileAttributes;
    // For reparse points the listing puts the tag in dwReserved0.
    entry.reparse_tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    // The system splits the size into two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
    // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Stays in 100-ns units since 1601; unix_millis converts it.
    entry.last_write = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                 data.ftLastWriteTime.dwLowDateTime);
}

HANDLE find_first(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
    return FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
}

class SystemLister final : public DirectoryLister {
public:
    // Returns the system error if the listing cannot be opened, and 0 when the names run out or
    // `visit` stops the walk by returning false. The entry handed to `visit` is overwritten for
    // the next name, so a visitor must copy whatever it keeps.
    DWORD list(const std::filesystem::path& folder, const std::function<bool(const DirEntry&)>& visit) override {
        std::wstring pattern = platform::long_path(folder);
        if (pattern.back() != L'\\') pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW data;
        platform::UniqueFindHandle find(find_first(pattern, data));
        if (!find) return GetLastError();
        DirEntry entry;
        do {
            const wchar_t* name = data.cFileName;
            // Drops only "." and "..", which would send a recursive walk back into the same folder
            // or its parent; ".git" and "..." pass. In a do-while, `continue` jumps to the
            // condition, so the next name is still fetched.
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
            fill_entry(entry, data);
            if (!visit(entry)) break;
        } while (FindNextFileW(find.get(), &data));
        return 0;
    }

    std::optional<DirEntry> entry_of(const std::filesystem::path& path, DWORD& error) override {
        // The long form has no trailing separator but after a drive, which has no entry.
        const std::wstring target = platform::long_path(path);
        WIN32_FIND_DATAW data;
        // FindFirstFile on the path itself reports the link's own entry, not its target's.
        platform::UniqueFindHandle find(find_first(target, data));
        if (!find) {
            error = GetLastError();
            return std::nullopt;
        }
        error = 0;
        DirEntry entry;
        fill_entry(entry, data);
        return entry;
    }

    // Gives an empty list both for a file without named streams and when the streams cannot be
    // listed.
    std::vector<std::filesystem::path> named_streams(const std::filesystem::path& file) override {
        std::vector<std::filesystem::path> streams;
        WIN32_FIND_STREAM_DATA data;
        HANDLE find = FindFirstStreamW(platform::long_path(file).c_str(), FindStreamInfoStandard, &data, 0);
        if (find == INVALID_HANDLE_VALUE) return streams;
        platform::UniqueFindHandle owner(find);
        do {
            const std::wstring_view name = data.cStreamName;
            if (name == L"::$DATA") continue;  // the file's own content
            // The stream name brings its own leading colon: "C:\\a.txt" and ":note:$DATA" give
            // "C:\\a.txt:note:$DATA".
            streams.emplace_back(file.native() + std::wstring(name));
        } while (FindNextStreamW(find, &data));
        return streams;
    }
};

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open folders too. A link whose target is
// gone gives nullopt.
std::optional<DWORD> reached_attributes(const std::filesystem::path& path) {
    // Opened for its attributes only, which no sharing mode refuses; a link is followed.
    platform::UniqueHandle handle(CreateFileW(platform::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::nullopt;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) return std::nullopt;
    return basic.FileAttributes;
}

// A link to a folder counts as a folder. A path that cannot be opened is neither folder nor file,
// so false here does not mean a file exists.
bool is_existing_folder(const std::filesystem::path& path) {
    const auto attributes = reached_attributes(path);
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_existing_file(const std::filesystem::path& path) {
    const auto attributes = reached_attributes(path);
    return attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring comparable_path(const std::filesystem::path& path) {
    std::wstring text = platform::long_path(path);
    // The first call returns the size with the terminator, the second the length without it, so
    // `got < need` means the text fitted: "C:\\abc" needs 7 and gets 6. When the lookup fails, for
    // instance because the path does not exist, the text stays as it was.
    if (DWORD need = GetLongPathNameW(text.c_str(), nullptr, 0)) {
        std::wstring longer(need, L'\0');
        DWORD got = GetLongPathNameW(text.c_str(), longer.data(), need);
        if (got > 0 && got < need) text.assign(longer.data(), got);
    }
    text = platform::without_long_path_prefix(text);
    while (text.size() > 1 && text.back() == L'\\') text.pop_back();
    return platform::ascii_lower(text);
}

namespace {

// The path with the dots and blanks that end its names removed ("c:\\d.\\a " gives "c:\\d\\a").
std::wstring without_name_ends(std::wstring_view path) {
    std::wstring out;
    std::size_t from = 0;
    // `<=` lets the empty part after a final separator through, so "c:\\" keeps its separator. The
    // last name ends at path.size(), which moves `from` past the end and stops the loop.
    while (from <= path.size()) {
        const std::size_t end = std::min(path.find(L'\\', from), path.size());
        std::wstring_view name = path.substr(from, end - from);
        while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
        if (from > 0) out += L'\\';
        out += name;
        from = end + 1;
    }
    return out;
}

// As the file system compares names: case-insensitively, beyond ASCII too.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Two handles are the same file when volume serial number and file index both match. The path is
// opened with links followed; if it cannot be opened or queried, the answer is false.
bool is_same_file(HANDLE file, const std::wstring& other_path) {
    platform::UniqueHandle other(CreateFileW(platform::long_path(other_path).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION a, b;
    return other && GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(other.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

ExpectedPlace expected_place(const std::filesystem::path& path) {
    ExpectedPlace place{comparable_path(path)};
    // A drive's root, or a share's ("\\\\server\\share\\").
    std::wstring root = platform::without_long_path_prefix(platform::long_path(path));
    // GetDriveTypeW wants a root with its trailing separator. For "\\\\server\\share\\dir" the
    // separators are found at 8 and 14, and the first 15 characters are kept; "\\\\server\\share"
    // has none after the share, so one is added.
    if (root.starts_with(L"\\\\")) {
        const std::size_t server_end = root.find(L'\\', 2);
        const std::size_t share_end = server_end == std::wstring::npos ? server_end : root.find(L'\\', server_end + 1);
        root = share_end == std::wstring::npos ? root + L'\\' : root.substr(0, share_end + 1);
    } else {
        root = root.substr(0, 3);
    }
    place.network_drive = GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
    return place;
}

// Spares a walk the path and drive lookups for each name. `relative` is only lower-cased, so short
// names in it are not expanded. A drive root is held as "c:", hence the added separator: "Temp\\A"
// below it gives "c:\\temp\\a".
ExpectedPlace place_below(const ExpectedPlace& place, std::wstring_view relative) {
    ExpectedPlace below = place;
    if (!below.comparable.ends_with(L'\\')) below.comparable += L'\\';
    below.comparable += platform::ascii_lower(relative);
    return below;
}

bool handle_lies_at(HANDLE file, const ExpectedPlace& place) {
    // Names are not compared on a remote drive: the system may report a mapped drive's file by
    // server and share, which would never match the drive letter.
    if (place.network_drive) return true;
    const auto final_path = platform::final_path_of_handle(file);
    if (!final_path) return true;  // no answer: nothing to compare, the attributes decided
    const std::wstring where = platform::without_long_path_prefix(*final_path);
    // If "c:\\d\\a." is a link to "c:\\d\\a", the reported path is "c:\\d\\a": this comparison
    // fails, the trimmed one matches, and is_same_file finds the same file, so the result is
    // false.
    if (same_name(where, place.comparable)) return true;
    // Wine names a file without the dots and blanks that end its names ("a." lies at "a").
    // Such a name still reaches its own file, unless the name the system gives leads to that
    // same file: then it is a link that differs from its target only in those characters.
    return same_name(where, without_name_ends(place.comparable)) && !is_same_file(file, *final_path);
}

bool handle_reaches_path(HANDLE file, const std::filesystem::path& path) {
    return handle_lies_at(file, expected_place(path));
}

// The flag FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself, so deletion never follows it
// to its target. Links that are followed regardless are caught by the place check. Checking and
// deleting through one handle keeps the name from being switched in between. A folder fails to
// open here, as backup semantics are not asked for.
FileDeletion delete_file_itself(const std::filesystem::path& path) {
    platform::UniqueHandle file(CreateFileW(platform::long_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return {FileDeletion::Failed, GetLastError()};
    if (!handle_reaches_path(file.get(), path)) return {FileDeletion::LeadsElsewhere};
    // This only marks the file; the name goes once the handles to it are closed, this function's
    // own on return.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return {FileDeletion::Failed, GetLastError()};
    return {FileDeletion::Deleted};
}

// Any outcome but LeadsElsewhere is worded from the error code, so call this only for a deletion
// that did not succeed.
std::string file_deletion_failure(const std::string& path_text, const FileDeletion& deletion) {
    if (deletion.outcome == FileDeletion::LeadsElsewhere) return path_text + ": the name is a link to another file";
    return path_text + ": " + platform::io_error_text(deletion.error);
}

// Created on first use and kept until the program ends. It has no fields, so callers can share it.
DirectoryLister& system_lister() {
    static SystemLister lister;
    return lister;
}

// Joins as plain text: "C:\\" and "a" give "C:\\a", "C:\\d" and "a" give "C:\\d\\a", and an empty
// folder gives the name alone.
std::filesystem::path child_path(const std::filesystem::path& folder, const std::wstring& name) {
    std::wstring joined = folder.native();
    if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
    joined += name;
    return std::filesystem::path(std::move(joined));
}

// Times before 1970, including an unset 0, give 0. One second past the epoch is 10000000 units, so
// 1000 ms; fractions of a millisecond are dropped.
std::int64_t unix_millis(std::int64_t filetime_100ns) {
    constexpr std::int64_t kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100-ns since 1601
    if (filetime_100ns < kUnixEpoch) return 0;
    return (filetime_100ns - kUnixEpoch) / 10000;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    // Unsigned addition wraps, and a wrapped sum is smaller than either operand: the maximum plus
    // 1 gives 0, which is returned as the maximum.
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // Tested by division beforehand, because a wrapped product need not be smaller than its
    // factors. `a != 0` guards the division. With both factors 4294967296, the quotient is
    // 4294967295, less than `b`, so the maximum is returned.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace vorlent::disk

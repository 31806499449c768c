#include "disk/file_walk.h"

#include "platform/error_text.h"
#include "platform/handles.h"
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
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.last_write = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                 data.ftLastWriteTime.dwLowDateTime);
}

HANDLE find_first(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
    return FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
}

class SystemLister final : public DirectoryLister {
public:
    DWORD list(const std::filesystem::path& folder, const std::function<bool(const DirEntry&)>& visit) override {
        std::wstring pattern = folder.native();
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW data;
        platform::UniqueFindHandle find(find_first(pattern, data));
        if (!find) return GetLastError();
        DirEntry entry;
        do {
            const wchar_t* name = data.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
            fill_entry(entry, data);
            if (!visit(entry)) break;
        } while (FindNextFileW(find.get(), &data));
        return 0;
    }

    std::optional<DirEntry> entry_of(const std::filesystem::path& path, DWORD& error) override {
        std::wstring target = path.native();
        while (target.size() > 3 && (target.back() == L'\\' || target.back() == L'/')) target.pop_back();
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

    std::vector<std::filesystem::path> named_streams(const std::filesystem::path& file) override {
        std::vector<std::filesystem::path> streams;
        WIN32_FIND_STREAM_DATA data;
        HANDLE find = FindFirstStreamW(file.c_str(), FindStreamInfoStandard, &data, 0);
        if (find == INVALID_HANDLE_VALUE) return streams;
        platform::UniqueFindHandle owner(find);
        do {
            const std::wstring_view name = data.cStreamName;
            if (name == L"::$DATA") continue;  // the file's own content
            streams.emplace_back(file.native() + std::wstring(name));
        } while (FindNextStreamW(find, &data));
        return streams;
    }
};

}  // namespace

// Full, long-name, lower-cased form without trailing separators, for containment tests.
std::wstring comparable_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    if (DWORD need = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr)) {
        std::wstring full(need, L'\0');
        DWORD got = GetFullPathNameW(text.c_str(), need, full.data(), nullptr);
        if (got > 0 && got < need) text.assign(full.data(), got);
    }
    if (DWORD need = GetLongPathNameW(text.c_str(), nullptr, 0)) {
        std::wstring longer(need, L'\0');
        DWORD got = GetLongPathNameW(text.c_str(), longer.data(), need);
        if (got > 0 && got < need) text.assign(longer.data(), got);
    }
    std::replace(text.begin(), text.end(), L'/', L'\\');
    while (text.size() > 1 && text.back() == L'\\') text.pop_back();
    return platform::ascii_lower(text);
}

// Whether an open handle is the file that `path` names, rather than one a link led to. On
// Windows links are already caught by their attributes; Wine shows host file links as plain
// files, and only the handle's final path tells where the name led.
bool handle_reaches_path(HANDLE file, const std::filesystem::path& path) {
    // A mapped network drive reports its files under the share's name: no link shows there.
    std::error_code ec;
    const auto root = std::filesystem::absolute(path, ec).root_path();
    if (!root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) return true;
    std::wstring final_path(1024, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return true;  // no answer: nothing to compare, the attributes decided
        if (length < final_path.size()) {
            final_path.resize(length);
            break;
        }
        final_path.resize(length + 1);
    }
    if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) final_path = L"\\\\" + final_path.substr(8);
    else if (final_path.rfind(L"\\\\?\\", 0) == 0) final_path = final_path.substr(4);
    return comparable_path(final_path) == comparable_path(path);
}

FileDeletion delete_file_itself(const std::filesystem::path& path) {
    platform::UniqueHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return {FileDeletion::Failed, GetLastError()};
    if (!handle_reaches_path(file.get(), path)) return {FileDeletion::LeadsElsewhere};
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return {FileDeletion::Failed, GetLastError()};
    return {FileDeletion::Deleted};
}

std::string file_deletion_failure(const std::string& path_text, const FileDeletion& deletion) {
    if (deletion.outcome == FileDeletion::LeadsElsewhere) return path_text + ": the name is a link to another file";
    return path_text + ": " + platform::io_error_text(deletion.error);
}

DirectoryLister& system_lister() {
    static SystemLister lister;
    return lister;
}

std::filesystem::path child_path(const std::filesystem::path& folder, const std::wstring& name) {
    std::wstring joined = folder.native();
    if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
    joined += name;
    return std::filesystem::path(std::move(joined));
}

std::int64_t unix_millis(std::int64_t filetime_100ns) {
    constexpr std::int64_t kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100-ns since 1601
    if (filetime_100ns < kUnixEpoch) return 0;
    return (filetime_100ns - kUnixEpoch) / 10000;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace vorlent::disk

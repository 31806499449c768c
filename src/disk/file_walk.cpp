#include "disk/file_walk.h"

#include "platform/handles.h"

#include <limits>

namespace vorlent::disk {

namespace {

DirEntry entry_from(const WIN32_FIND_DATAW& data) {
    DirEntry entry;
    entry.name = data.cFileName;
    entry.attributes = data.dwFileAttributes;
    // For reparse points the listing puts the tag in dwReserved0.
    entry.reparse_tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.last_write = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                 data.ftLastWriteTime.dwLowDateTime);
    return entry;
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
        do {
            const wchar_t* name = data.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
            if (!visit(entry_from(data))) break;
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
        return entry_from(data);
    }
};

}  // namespace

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

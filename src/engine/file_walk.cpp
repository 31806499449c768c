/*
 * Reads folder entries through the Win32 find calls and supplies the path rules that the engine's
 * folder checks compare with. Paths go through long_path just before a system call, while callers
 * keep the plain form. normalize_absolute yields the spelling that same_path, path_within and join
 * build on: backslashes, with a trailing one only after a drive root. Nothing here keeps state
 * between calls.
 */
#include "engine/file_walk.h"

#include "platform/handles.h"

#include <cwctype>

namespace vorlent::engine {

bool Win32DirectoryLister::list(const std::wstring& dir, std::vector<DirEntry>& out) {
    WIN32_FIND_DATAW data{};
    const std::wstring folder = long_path(dir);
    const std::wstring query = folder + (folder.ends_with(L'\\') ? L"*" : L"\\*");
    platform::UniqueFindHandle find(FindFirstFileExW(query.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return false;
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        DirEntry entry;
        entry.name = data.cFileName;
        entry.attributes = data.dwFileAttributes;
        entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // dwReserved0 holds the tag only when the reparse attribute is set; otherwise its content
        // is undefined, so 0 is stored.
        entry.reparse_tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
        out.push_back(std::move(entry));
    } while (FindNextFileW(find.get(), &data));
    return true;
}

bool Win32DirectoryLister::stat(const std::wstring& path, DirEntry& out) {
    WIN32_FIND_DATAW data{};
    platform::UniqueFindHandle find(FindFirstFileExW(long_path(path).c_str(), FindExInfoBasic, &data,
                                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        // A drive root has no entry of its own.
        const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        out = DirEntry{path, attributes, 0, 0};
        return true;
    }
    out.name = data.cFileName;
    out.attributes = data.dwFileAttributes;
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.reparse_tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    return true;
}

std::wstring normalize_absolute(std::wstring path) {
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    path = platform::without_long_path_prefix(path);
    const bool drive = path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0]);
    const bool unc = !drive && path.starts_with(L"\\\\");
    if (!drive && !unc) return {};
    // A share starts with one backslash because the loop adds another before each part: for
    // \\srv\data the rest is \srv\data, and the parts srv and data rebuild \\srv\data.
    std::wstring out = drive ? path.substr(0, 2) : L"\\";
    const std::wstring rest = path.substr(drive ? 2 : 1);
    // C: alone becomes C:\, but C:temp depends on the drive's current folder and gives an empty
    // result.
    if (drive && (rest.empty() || rest[0] != L'\\')) return rest.empty() ? out + L"\\" : std::wstring();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t next = rest.find(L'\\', pos);
        const std::wstring part = rest.substr(pos, next == std::wstring::npos ? std::wstring::npos : next - pos);
        if (part == L"." || part == L"..") return {};
        // Empty parts are dropped, so doubled and trailing separators collapse: c:/a//b/ ends as
        // c:\a\b.
        if (!part.empty()) out += L"\\" + part;
        if (next == std::wstring::npos) break;
        pos = next + 1;
    }
    if (drive && out.size() == 2) out += L"\\";
    return out;
}

namespace {
wchar_t fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); }
}  // namespace

bool same_path(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool path_within(const std::wstring& path, const std::wstring& root) {
    if (root.empty() || path.size() < root.size()) return false;
    if (!same_path(path.substr(0, root.size()), root)) return false;
    if (path.size() == root.size()) return true;
    return root.ends_with(L'\\') || path[root.size()] == L'\\';
}

std::wstring join(const std::wstring& dir, const std::wstring& name) {
    if (dir.empty()) return name;
    return dir.ends_with(L'\\') ? dir + name : dir + L"\\" + name;
}

bool wildcard_match(const std::wstring& pattern, const std::wstring& name) {
    std::size_t p = 0, n = 0, star = std::wstring::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] != L'*' && (pattern[p] == L'?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            mark = n;
        } else if (star != std::wstring::npos) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // With *.log and a.b.log, the first dot matches, l fails against b, and the star grows
            // until it covers a.b.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

}  // namespace vorlent::engine

#pragma once
// Folder listings for the cleaning engine. The engine walks trees only through a
// DirectoryLister so that tests can present entries Wine cannot make (a junction, a
// symbolic link), and every walk decides "is this a link?" from the listing alone.

#include "platform/long_path.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlent::engine {

struct DirEntry {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    DWORD reparse_tag = 0;

    bool is_directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // Any reparse point counts as a link, whatever its tag: Wine shows host symbolic links
    // with the attribute and tag 0, and an unknown tag is no reason to trust it.
    bool is_link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

class DirectoryLister {
public:
    virtual ~DirectoryLister() = default;
    // Lists `dir` (absolute, without long-path prefix), skipping "." and "..". False when
    // the folder cannot be listed (missing, access denied): walks pass over it.
    virtual bool list(const std::wstring& dir, std::vector<DirEntry>& out) = 0;
    // The entry of one path as its parent's listing shows it (a link shows as a link);
    // false when it does not exist.
    virtual bool stat(const std::wstring& path, DirEntry& out) = 0;
};

// FindFirstFileExW with FindExInfoBasic and FIND_FIRST_EX_LARGE_FETCH.
class Win32DirectoryLister final : public DirectoryLister {
public:
    bool list(const std::wstring& dir, std::vector<DirEntry>& out) override;
    bool stat(const std::wstring& path, DirEntry& out) override;
};

// Every path the engine opens goes through the \\?\ form (names kept as listed, no MAX_PATH).
using platform::long_path;

// Backslashes only, no trailing separator (except after a drive root). Empty when the path
// is not absolute or holds "." or ".." components.
std::wstring normalize_absolute(std::wstring path);

// Case-insensitive path comparison (ordinal, as the file system compares names).
bool same_path(const std::wstring& a, const std::wstring& b);
// True when `path` equals `root` or lies below it (component-wise, case-insensitive).
bool path_within(const std::wstring& path, const std::wstring& root);

std::wstring join(const std::wstring& dir, const std::wstring& name);

// '*' and '?' wildcard match, case-insensitive.
bool wildcard_match(const std::wstring& pattern, const std::wstring& name);

}  // namespace vorlent::engine

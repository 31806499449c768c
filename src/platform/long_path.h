#pragma once
// The "\\?\" form of paths. The system takes that form as written, while the plain form is
// trimmed first: a name ending in a dot or a blank loses those characters (so a listed file
// named "report." cannot be opened as "C:\dir\report."), and MAX_PATH applies. Every walker
// opens what it listed through this form.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlent::platform {

// "\\?\C:\dir\name" or "\\?\UNC\server\share\name". A path already in that form (or a device
// path, "\\.\") is returned as it is. Otherwise "/" becomes "\", a path that is not absolute
// is taken from the current folder, repeated separators and "." parts are dropped and ".."
// removes the name before it, as the plain form would do; names are kept exactly as written.
// A trailing separator is kept only after a drive or a share ("\\?\C:\").
std::wstring long_path(std::wstring_view path);
inline std::wstring long_path(const std::wstring& path) { return long_path(std::wstring_view(path)); }
inline std::wstring long_path(const wchar_t* path) { return long_path(std::wstring_view(path)); }
inline std::wstring long_path(const std::filesystem::path& path) { return long_path(std::wstring_view(path.native())); }

// The plain form of a "\\?\" path ("\\?\UNC\server\share" gives "\\server\share"); other
// texts are returned as they are.
std::wstring without_long_path_prefix(std::wstring_view path);

}  // namespace vorlent::platform

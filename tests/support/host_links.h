#pragma once
// Links made on the host side, as Wine shows them to the program: reparse points with tag 0.
// Wine cannot make a junction or a symbolic link itself, so these let tests plant real ones.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::testing {

// The host's name of a path; nullopt when this does not run under Wine.
std::optional<std::wstring> host_path(const std::filesystem::path& path);
// A host path (a Linux path) as the prefix's drives name it (the test prefix's Z: is the
// repository's folder); any other path is returned as it is.
std::wstring windows_path(const std::filesystem::path& host_path);
// A path of drive C: as drive Z: names it, when Z: shows it too (the test prefix lies in the
// build tree, inside the repository); nullopt otherwise.
std::optional<std::wstring> through_drive_z(const std::filesystem::path& path);
// Runs a host program directly (the process runner's job object does not take one) and waits.
bool run_host(const wchar_t* program, const std::vector<std::wstring>& arguments);
// A host symbolic link at `link` leading to `target`; false when this does not run under Wine.
bool make_host_link(const std::filesystem::path& link, const std::filesystem::path& target);
// Removes a host link on the host side (a Windows removal under Wine reaches its target).
void remove_host_link(const std::filesystem::path& link);
// Lets every host user write in `folder` (chmod o+w), which Wine shows as an entry of its
// access list granting Everyone (S-1-1-0) write access; false when this does not run under
// Wine or the entry does not appear.
bool open_to_everyone_on_host(const std::filesystem::path& folder);

}  // namespace vorlent::testing

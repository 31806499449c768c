#pragma once
// A fresh, empty folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string_view>

namespace vorlent::testing {

// The folder that holds every test's folders: vorlent-tests in the user's profile. Inside the
// profile, as the service's runs for this user require of the folders they clean; outside the
// user's TEMP, which the product's cleaners empty (a suite that cleans it must not take another
// suite's files).
std::filesystem::path scratch_root();

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const;

    // Writes bytes to a file below this folder, creating parent folders (see write_file).
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to `path`, creating its folders. Names are taken as written (the path goes
// through its \\?\ form), so a name may end in a dot or a blank, which the plain form trims.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);
// Whether something exists at `path`, its names taken as written.
bool exists_as_written(const std::filesystem::path& path);

}  // namespace vorlent::testing

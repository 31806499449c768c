#include "temp_dir.h"

#include "platform/long_path.h"
#include "platform/text.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vorlent::testing {

std::filesystem::path scratch_root() {
    PWSTR profile = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile)))
        throw std::runtime_error("cannot find the user's profile for test folders");
    const std::filesystem::path root = std::filesystem::path(profile) / "vorlent-tests";
    // The shell allocates the string, so it is freed here, once `root` holds its own copy.
    CoTaskMemFree(profile);
    return root;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = scratch_root();
    std::filesystem::create_directories(base);
    for (;;) {
        // The process id keeps suites that run side by side apart, and the counter separates
        // folders made within one clock tick. For process 4120 at tick 98765 the first name is
        // 4120-98765-0.
        auto candidate = base / (std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) +
                                 "-" + std::to_string(counter++));
        // A false result means the folder already exists, so another name is tried; other errors
        // throw. Creating the folder is itself the test, so two processes cannot both claim one
        // name.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

namespace {

// Removes a tree with plain Win32 calls, ignoring failures. std::filesystem::remove_all in
// MinGW's library retries forever on a file that another handle still holds open; a test
// must never hang in clean-up. Links are removed, never followed. `dir` is in the \\?\ form, so
// names that end in a dot or a blank go too.
void remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = dir + L"\\" + name;
            // DeleteFileW refuses a read-only file, so the attributes are cleared first. The
            // checks below use the attributes from the listing, which this call does not alter.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            const bool is_dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool is_link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (is_dir && !is_link) {
                remove_tree(child);
            } else if (is_dir) {
                // On a directory link this removes the link itself and leaves its target's
                // contents alone.
                RemoveDirectoryW(child.c_str());
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &entry));
        // The search handle must be closed before the folder is removed, since it keeps the folder
        // open.
        FindClose(find);
    }
    // This fails when a child could not be deleted, and the folder then stays behind.
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempDir::~TempDir() { remove_tree(platform::long_path(path_)); }

std::filesystem::path TempDir::operator/(std::string_view name) const { return path_ / platform::path_from_utf8(name); }

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    return write_file(*this / relative, bytes);
}

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::wstring full = platform::long_path(path);
    // Each folder above the file, from the first name after "\\?\C:\" on.
    for (std::size_t slash = full.find(L'\\', 7); slash != std::wstring::npos; slash = full.find(L'\\', slash + 1))
        CreateDirectoryW(full.substr(0, slash).c_str(), nullptr);
    // An existing file is emptied first. The results of the folder calls above are not checked, as
    // a folder may already exist; one that could not be made shows here as a failed open.
    HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create test file " + platform::path_to_utf8(path));
    bool written_whole = true;
    for (std::size_t done = 0; done < bytes.size() && written_whole;) {
        // WriteFile takes a 32-bit length, so large content goes in pieces of up to 1,048,576
        // bytes: 2,500,000 bytes are written as two full pieces and one of 402,848. Empty content
        // skips the loop and leaves an empty file.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        written_whole = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += chunk;
    }
    // Closed before the check, so the handle is not leaked when the throw follows.
    CloseHandle(file);
    if (!written_whole) throw std::runtime_error("cannot write test file " + platform::path_to_utf8(path));
    return path;
}

// Folders count as well as files. A query that fails for some other reason also reads as absent.
bool exists_as_written(const std::filesystem::path& path) {
    return GetFileAttributesW(platform::long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Binary mode keeps line endings as stored. A file that cannot be opened gives an empty string,
// just as an empty file does.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vorlent::testing

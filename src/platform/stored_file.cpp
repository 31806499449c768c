/*
 * Reads small files whole and replaces them through a temporary file and a rename. The functions
 * that touch files do not take the lock themselves: a caller that reads, changes and writes holds
 * the mutex from stored_file_lock around all of it.
 */
#include "platform/stored_file.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace vorlent::platform {

FileRead read_whole_file(const fs::path& path) {
    FileRead read;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        // A missing folder counts as a missing file too, so a first run before any write is no
        // failure.
        read.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        if (!read.missing) read.failure = io_error_text(code);
        return read;
    }
    // Collected apart from the result, so an error midway leaves read.bytes unset instead of
    // partly filled. An empty file gives a set but empty string.
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            read.failure = last_io_error_text();
            return read;
        }
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    read.bytes = std::move(bytes);
    return read;
}

std::optional<std::string> replace_file_contents(const fs::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    // An error here is dropped because CreateFileW below fails, and reports why, if the folder is
    // really absent.
    fs::create_directories(target.parent_path(), ec);
    fs::path temporary = target;
    // Process id and counter keep concurrent writers apart: the third write in process 420, if to
    // list.json, uses list.json.tmp-420-3.
    temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    {
        // Opened without sharing, so the inner scope must close it before MoveFileExW can rename
        // it.
        UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return last_io_error_text();
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD wrote = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
                // The text is taken first because closing and deleting may change the last error;
                // the handle is closed before the delete, which it would block.
                const std::string failure = last_io_error_text();
                file.reset();
                DeleteFileW(temporary.c_str());
                return failure;
            }
            done += wrote;
        }
        // Data reaches the disk before the rename gives it the real name.
        if (!FlushFileBuffers(file.get())) {
            const std::string failure = last_io_error_text();
            file.reset();
            DeleteFileW(temporary.c_str());
            return failure;
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string failure = last_io_error_text();
        DeleteFileW(temporary.c_str());
        return failure;
    }
    return std::nullopt;
}

std::optional<fs::path> set_aside_damaged_file(const fs::path& path) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path kept = path;
    kept += ".damaged-" + std::to_string(ms);
    if (!MoveFileExW(path.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) return std::nullopt;
    return kept;
}

std::mutex& stored_file_lock(const fs::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::wstring, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registry_mutex);
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) full = path;
    // Both C:\Data\x\..\List.json and c:\data\list.json find the c:\data\list.json entry. Entries
    // are never removed and each mutex is allocated on its own, so the returned reference stays
    // good after the registry is unlocked.
    auto& slot = locks[ascii_lower(full.lexically_normal().wstring())];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace vorlent::platform

/*
 * Writes the bytes to a sibling file, flushes them to disk and only then renames it over the
 * target. A failure after the sibling was created deletes it again.
 */
#include "platform/file_replace.h"

#include "platform/handles.h"

#include <windows.h>

namespace vorlent::platform {

bool replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code ignored;
    // The error is ignored because a folder that is still missing makes the file creation below
    // fail.
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::filesystem::path temporary = file;
    temporary += L".tmp";
    {
        UniqueHandle handle(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return false;
        DWORD written = 0;
        if (!WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !FlushFileBuffers(handle.get())) {
            // The handle was opened without sharing, so it must be closed before the file can be
            // deleted by name.
            handle.reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vorlent::platform

#pragma once
// The least a Win32 program does to walk a tree: one thread, FindFirstFileExW with the basic
// information and large fetches, no allocation per entry beyond the path of each folder.
// Shared by the floor programs of the benches; plain Win32 and the standard library only.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace floor_walk {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls on_file(folder, data) for every file below `folder` (links and other reparse points
// are passed over, as every walker of ours does); `depth_left` bounds the folder levels.
template <typename OnFile>
void walk(const std::wstring& folder, unsigned depth_left, OnFile&& on_file) {
    WIN32_FIND_DATAW data;
    const std::wstring pattern = folder + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (depth_left > 0) walk(folder + L"\\" + name, depth_left - 1, on_file);
        } else {
            on_file(folder, data);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

inline std::uint64_t size_of(const WIN32_FIND_DATAW& data) {
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace floor_walk

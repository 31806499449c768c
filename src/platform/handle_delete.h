#pragma once
// Deleting through handles. Each name is opened once, without following a link, and what
// that handle shows (a link, a folder, a file, and where the system says it lies) decides
// what happens to it; the deletion then goes through the same handle, so nothing swapped in
// under the name between the look and the deletion is ever reached. Folders are walked by
// opening each entry relative to its parent's handle, never by a path rebuilt from names.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::platform {

// Where the system says an open file or folder lies, as GetFinalPathNameByHandleW gives it
// (the "\\?\" form); nullopt when it gives none, with the reason left in GetLastError
// (Wine says ERROR_MORE_DATA past MAX_PATH, however large the buffer).
std::optional<std::wstring> final_path_of_handle(HANDLE handle);

// Marks an open file, folder or link for deletion, clearing its read-only attribute first
// (`attributes` as the handle shows them). The Win32 error, or 0 on success.
DWORD delete_through_handle(HANDLE handle, DWORD attributes);

// What removing a folder's contents does with one entry, from what the parent's listing
// shows, what the entry's own handle (opened without following a link) shows, and whether
// the system places that handle where the entry was listed.
enum class EntryRemoval {
    Delete,             // a file, or a link itself: deleted through its handle
    EmptyThenDelete,    // a plain folder: its own entries first
    Leave,              // the handle reached something else (a link was followed): untouched
};
EntryRemoval entry_removal(bool listed_as_link, DWORD handle_attributes, bool where_listed);

// Told where the system places the opened `folder` (the "\\?\" form of its final path),
// the reason it must not be removed, or nullopt when it may.
using RemovalCheck = std::function<std::optional<std::string>(const std::wstring& final_path)>;

// Empties and removes `folder` through handles: a link (in it, or in its place) is removed
// as a link and never entered; an entry whose handle leads anywhere but where it was listed
// is left in place. The folders above `folder` are taken as they are, so a caller that must
// keep some places safe passes `check`: it judges the place the handle really reached, after
// the folders above were followed, before anything is touched. Returns what could not be
// removed, "path: reason" each (a folder that is already gone is no failure).
std::vector<std::string> remove_tree_through_handles(const std::filesystem::path& folder, const RemovalCheck& check = {});

}  // namespace vorlent::platform

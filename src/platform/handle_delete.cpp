/*
 * Deletes a folder tree through open handles, so that each step acts on the very object that was
 * examined. Every entry is opened relative to its parent's handle, its real path is compared with
 * the place where it was listed, and a folder is emptied depth first before it is deleted itself.
 * Failures are gathered as texts and the walk goes on with the next sibling; an entry that stays
 * also keeps the folders above it. The parent's handle and real path must stay valid while its
 * entries are removed.
 */
#include "platform/handle_delete.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <winternl.h>

#include <algorithm>

#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif

namespace vorlent::platform {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a listing said of an entry. It may be out of date by the time the entry is opened, so the
// attributes are read again from the handle before anything is deleted.
struct ListedEntry {
    std::wstring name;
    DWORD attributes = 0;
    bool is_link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool is_directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// Opens `name` inside the open folder `parent`, never following a link: the handle is the
// link itself where the name is one. A listed folder is opened for listing too.
UniqueHandle open_in(HANDLE parent, const ListedEntry& entry, DWORD& error) {
    UNICODE_STRING name{};
    name.Buffer = const_cast<PWSTR>(entry.name.c_str());
    // Counted in bytes and without a terminator: a name of 3 characters gives 6.
    name.Length = name.MaximumLength = static_cast<USHORT>(entry.name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object{};
    // With `parent` as the root, the name is resolved inside the folder already open, even if the
    // path to that folder has changed meanwhile.
    InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // Writing attributes is needed to clear a read-only flag later, and SYNCHRONIZE is required by
    // the synchronous open option.
    const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE |
                               (entry.is_directory() ? FILE_LIST_DIRECTORY : 0);
    const NTSTATUS status = NtCreateFile(&handle, access, &object, &io, nullptr, 0, share_all, FILE_OPEN,
                                         FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                                         nullptr, 0);
    if (status < 0) {
        error = RtlNtStatusToDosError(status);
        return {};
    }
    error = 0;
    return UniqueHandle(handle);
}

// The entries of an open folder ("." and ".." left out); false with `error` set when it
// cannot be listed.
bool list_open_folder(HANDLE folder, std::vector<ListedEntry>& out, DWORD& error) {
    std::vector<DWORD> buffer(16 * 1024);  // DWORD-aligned, as the records require
    // The first request starts the listing from the beginning; the later ones continue where the
    // last buffer ended.
    FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, request, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)))) {
            error = GetLastError();
            // Running out of entries is the normal end of the loop, so that one code means
            // success.
            return error == ERROR_NO_MORE_FILES;
        }
        request = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            // The record's name has no terminator and its length is in bytes, so 8 means 4
            // characters.
            std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") out.push_back({std::move(name), record->FileAttributes});
            if (record->NextEntryOffset == 0) break;
            bytes += record->NextEntryOffset;
        }
    }
}

// Compares ordinally and ignores case, independent of the user's locale.
bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A drive's root already ends in a backslash, and a second one would make the comparison with the
// real path fail.
std::wstring child_of(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

std::string failure(const std::filesystem::path& shown, const std::string& reason) { return path_to_utf8(shown) + ": " + reason; }

void remove_entry(HANDLE parent, const std::wstring& parent_where, const ListedEntry& entry,
                  const std::filesystem::path& shown, std::vector<std::string>& failures,
                  const RemovalCheck& check = {}) {
    DWORD error = 0;
    const UniqueHandle handle = open_in(parent, entry, error);
    if (!handle) {
        // An entry that has already gone is what the caller wanted, so it is no failure.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) failures.push_back(failure(shown, io_error_text(error)));
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        failures.push_back(failure(shown, last_io_error_text()));
        return;
    }
    const auto where = final_path_of_handle(handle.get());
    // A path that cannot be read counts as not matching and leads to Leave, so `where` holds a
    // value everywhere below.
    const EntryRemoval removal =
        entry_removal(entry.is_link(), info.dwFileAttributes, where && same_text(*where, child_of(parent_where, entry.name)));
    if (removal == EntryRemoval::Leave) {
        failures.push_back(failure(shown, "a link that opens elsewhere, left in place"));
        return;
    }
    // Asked with the real path before anything inside is touched. The recursive call passes no
    // check, so it is asked for the top entry alone.
    if (check)
        if (auto refusal = check(*where)) {
            failures.push_back(failure(shown, *refusal));
            return;
        }
    if (removal == EntryRemoval::EmptyThenDelete) {
        std::vector<ListedEntry> entries;
        if (!list_open_folder(handle.get(), entries, error)) {
            failures.push_back(failure(shown, io_error_text(error)));
            return;
        }
        // The list is shared by the whole walk, so only its growth tells whether something in this
        // folder failed.
        const std::size_t failed_before = failures.size();
        for (const auto& inner : entries) remove_entry(handle.get(), *where, inner, shown / inner.name, failures);
        if (failures.size() != failed_before) return;  // what stayed keeps the folder
    }
    // Each inner call has closed its handle by now, which matters because a deleted entry leaves
    // its folder only when its last handle closes.
    if (const DWORD code = delete_through_handle(handle.get(), info.dwFileAttributes))
        failures.push_back(failure(shown, io_error_text(code)));
}

}  // namespace

std::optional<std::wstring> final_path_of_handle(HANDLE handle) {
    std::wstring buffer(512, L'\0');
    while (buffer.size() <= 65536) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // On success the length leaves out the terminator and is below the buffer's size; a larger
        // or equal value is the size needed.
        if (length > 0 && length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Too small: Windows says how much is needed, Wine only says "more data".
        if (length == 0 && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
        // Doubles at least, so the loop ends even where no size is told: 512, 1024 and so on up to
        // 65536. A reported need of 3000 goes straight to 3001.
        buffer.assign(std::max<std::size_t>(buffer.size() * 2, length + 1), L'\0');
    }
    return std::nullopt;
}

DWORD delete_through_handle(HANDLE handle, DWORD attributes) {
    // Windows refuses to delete a read-only file, so the flag goes first. Whether that worked is
    // not checked here: the deletion below reports the failure.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};  // zero times: left as they are
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        // Zero would mean "leave unchanged" and keep the read-only flag; this happens when
        // read-only was the only attribute.
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    // This only marks the entry for deletion; it goes when the handle is closed, which is left to
    // the caller.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return GetLastError();
    return 0;
}

// The order of the tests matters: the place is checked before all else, and a link before a
// folder, because a link to a folder carries both attributes and must not be emptied.
EntryRemoval entry_removal(bool listed_as_link, DWORD handle_attributes, bool where_listed) {
    if (!where_listed) return EntryRemoval::Leave;
    if (handle_attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryRemoval::Delete;  // the link itself
    // Listed as a link but opened as what it leads to: a host that follows links on open.
    if (listed_as_link) return EntryRemoval::Leave;
    if (handle_attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryRemoval::EmptyThenDelete;
    return EntryRemoval::Delete;
}

std::vector<std::string> remove_tree_through_handles(const std::filesystem::path& folder, const RemovalCheck& check) {
    std::vector<std::string> failures;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec).lexically_normal();
    // A drive's root or a path ending in a separator has no last name, so there would be no entry
    // to remove from a parent.
    if (ec || !absolute.has_filename()) return {failure(folder, "not a folder that can be removed")};
    const DWORD listed = GetFileAttributesW(absolute.c_str());
    // A folder that does not exist gives an empty list, the same answer as a complete removal.
    if (listed == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) failures.push_back(failure(absolute, io_error_text(code)));
        return failures;
    }
    const UniqueHandle parent(CreateFileW(absolute.parent_path().c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                          share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) return {failure(absolute.parent_path(), last_io_error_text())};
    const auto parent_where = final_path_of_handle(parent.get());
    if (!parent_where) return {failure(absolute.parent_path(), last_io_error_text())};
    // The top folder is treated as an entry of its parent, so it passes the same link and place
    // tests as everything below it.
    remove_entry(parent.get(), *parent_where, ListedEntry{absolute.filename().native(), listed}, absolute, failures, check);
    return failures;
}

}  // namespace vorlent::platform

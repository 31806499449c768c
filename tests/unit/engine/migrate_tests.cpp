// Moving a user folder: nothing of the user's may be lost, whatever name the destination
// gives the source and whatever happens to the source while it is moved.

#include "cleaning/engine_records.h"
#include "engine/engine_cli.h"
#include "engine/migrate.h"
#include "host_links.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <set>

namespace vorlent::engine {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The real listing, with folders that refuse to be listed and a hook that runs when the
// source is listed again (after the copies, before any original goes).
class WatchedLister : public DirectoryLister {
public:
    // Folders whose listing fails, compared through same_path.
    std::set<std::wstring> unreadable;
    std::wstring watched;
    // Runs once, just before the second listing of the watched folder is read, so that listing
    // already sees whatever the hook changed.
    std::function<void()> on_second_listing;
    int listings = 0;

    // Refused folders return before anything is counted. The counter moves just for the watched
    // folder, as the && stops early for other paths, so listing a subfolder never triggers the
    // hook.
    bool list(const std::wstring& dir, std::vector<DirEntry>& out) override {
        for (const auto& refused : unreadable)
            if (same_path(refused, dir)) return false;
        if (same_path(dir, watched) && ++listings == 2 && on_second_listing) on_second_listing();
        return real_.list(dir, out);
    }
    bool stat(const std::wstring& path, DirEntry& out) override { return real_.stat(path, out); }

private:
    Win32DirectoryLister real_;
};

std::wstring short_name(const fs::path& folder) {
    std::wstring buffer(1024, L'\0');
    const DWORD length = GetShortPathNameW(folder.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small.
    // Both give an empty string here, which the alias test catches before it starts a move.
    return length > 0 && length < buffer.size() ? buffer.substr(0, length) : std::wstring();
}

class FolderMove : public ::testing::Test {
protected:
    TempDir dir;
    WatchedLister lister;
    // Built from dir, so it must stay declared after it: members are initialized in order of
    // declaration.
    fs::path source = dir / "Profile" / "My Documents";

    void SetUp() override {
        dir.write("Profile/My Documents/a.txt", "alpha");
        dir.write("Profile/My Documents/sub/b.txt", "beta!");
        lister.watched = normalize_absolute(source.native());
    }

    // Runs the migration inside the test process, because the watched lister has to be handed to
    // it. Each emitted line replaces the one before, which leaves the last one to be read as the
    // result.
    cleaning::MigrateResult move_to(const std::wstring& destination) {
        EngineContext ctx;
        ctx.lister = &lister;
        std::string final_line;
        ctx.emit = [&](const std::string& line) { final_line = line; };
        run_migration({platform::narrow(source.native()), platform::narrow(destination)}, ctx);
        return cleaning::read_migrate_result(final_line);
    }

    void expect_originals_intact() const {
        EXPECT_EQ(read_file(source / "a.txt"), "alpha");
        EXPECT_EQ(read_file(source / "sub" / "b.txt"), "beta!");
    }
};

TEST_F(FolderMove, ADestinationThatIsTheSourceUnderAnotherNameLeavesEveryFile) {
    // form labels the case in failure output, destination is the name given to the move, and code
    // is the refusal expected for it.
    struct Alias {
        std::string form;
        std::wstring destination;
        std::string code;
    };
    std::vector<Alias> aliases{
        {"short name", short_name(source), "TARGET_INSIDE_SOURCE"},
        {"inside, by its short name", short_name(source) + L"\\Moved", "TARGET_INSIDE_SOURCE"},
        // Names that Windows reads without their last dot or blank: refused as they stand.
        {"trailing dot", source.native() + L".", "INVALID_PATH"},
        {"trailing blank", source.native() + L" ", "INVALID_PATH"},
        {"inside a trailing dot", source.native() + L".\\Moved", "INVALID_PATH"},
    };
    // The folder under a second drive letter: the test prefix's Z: shows the repository, and the
    // prefix's C: within it.
    if (const auto other = testing::through_drive_z(source)) {
        aliases.push_back({"second drive letter", *other, "TARGET_INSIDE_SOURCE"});
        aliases.push_back({"inside, through a second drive letter", *other + L"\\Moved", "TARGET_INSIDE_SOURCE"});
    }
    for (const auto& alias : aliases) {
        SCOPED_TRACE(alias.form);
        // An empty name would be refused for a different reason and prove nothing about aliases.
        ASSERT_FALSE(alias.destination.empty());
        const auto result = move_to(alias.destination);
        EXPECT_FALSE(result.ok);
        ASSERT_EQ(result.results.size(), 1u);
        EXPECT_EQ(result.results[0].code, alias.code) << result.results[0].error;
        expect_originals_intact();
        // Each form starts from the same folder, whatever the one before it did.
        fs::remove_all(source);
        // Writes the two files again after the folder was removed; without it the next form would
        // meet a missing source.
        SetUp();
    }
}

TEST_F(FolderMove, AFileEditedAfterItsCopyKeepsTheEditAndEveryOriginalStays) {
    // The edit falls between the copy and the removal of the originals. It also changes the size,
    // from 5 to 13 bytes, so the copy no longer matches the source.
    lister.on_second_listing = [&] { dir.write("Profile/My Documents/a.txt", "alpha, edited"); };
    const auto result = move_to((dir / "D" / "Documents").native());
    EXPECT_EQ(lister.listings, 2) << "the source is listed again before originals go";
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.results.at(0).code, "SOURCE_CHANGED");
    EXPECT_EQ(read_file(source / "a.txt"), "alpha, edited");
    // One changed file holds back the whole folder: b.txt was not edited, but its original must
    // stay as well.
    EXPECT_EQ(read_file(source / "sub" / "b.txt"), "beta!");
}

TEST_F(FolderMove, AFileThatAppearsDuringTheMoveFailsTheFolderAndStays) {
    lister.on_second_listing = [&] { dir.write("Profile/My Documents/new.txt", "new"); };
    const auto result = move_to((dir / "D" / "Documents").native());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.results.at(0).code, "SOURCE_CHANGED");
    // The new file has no copy at the destination, so removing the source would lose it. The
    // message must name it, so that the user can tell what stopped the move.
    EXPECT_NE(result.results.at(0).error.find("new.txt"), std::string::npos) << result.results.at(0).error;
    EXPECT_EQ(read_file(source / "new.txt"), "new");
    expect_originals_intact();
}

TEST_F(FolderMove, AnUnreadableSubFolderFailsTheFolderAndMovesNothing) {
    // Just sub is refused, while a.txt beside it stays readable. The move must still report 0
    // bytes instead of moving the part it could read.
    lister.unreadable.insert(normalize_absolute((source / "sub").native()));
    const auto result = move_to((dir / "D" / "Documents").native());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.results.at(0).code, "FOLDER_UNREADABLE");
    EXPECT_EQ(result.results.at(0).bytes_moved, 0u);
    expect_originals_intact();
}

// The counterpart to the failures above: same files and same lister, but no hook and no refused
// folder, so the move must succeed with all 5 + 5 = 10 bytes and remove the originals.
TEST_F(FolderMove, AnUntouchedFolderMovesWhole) {
    const auto result = move_to((dir / "D" / "Documents").native());
    EXPECT_TRUE(result.ok) << (result.errors.empty() ? "" : result.errors.front());
    EXPECT_EQ(result.bytes_moved, 10u);
    EXPECT_EQ(read_file(dir / "D/Documents/a.txt"), "alpha");
    EXPECT_EQ(read_file(dir / "D/Documents/sub/b.txt"), "beta!");
    EXPECT_FALSE(fs::exists(source / "a.txt"));
    EXPECT_FALSE(fs::exists(source / "sub" / "b.txt"));
}

}  // namespace
}  // namespace vorlent::engine

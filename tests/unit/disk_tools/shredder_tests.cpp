/*
 * Runs the shredder against real files in temporary folders and checks what it refuses, what it
 * overwrites and what it leaves alone. Witness handles opened before a shred show the bytes
 * written to a file whose name is then removed. PresentingLister stands between the shredder and
 * the folder listing, so that links, named streams and wrong sizes can be shown without making
 * them on disk. Failures are compared as text through failure_of, as a code and the path or as a
 * plain sentence.
 */
#include "command_failure.h"
#include "disk/shredder.h"
#include "disk_fakes.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>

namespace vorlent::disk {
namespace {

using testing::PresentingLister;
using testing::write_sized;
using vorlent::testing::KnownFolderOverride;
using vorlent::testing::read_file;
using vorlent::testing::TempDir;

std::string text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

using vorlent::testing::failure_of;

// No folder is protected by these lists, but reserved file names are still refused, as
// FirstFailureStopsAndNamesTheFile shows with Pagefile.SYS.
const ShredProtectedFolders kNothingProtected{};

TEST(Shredder, ErrorCodes) {
    const std::pair<DWORD, const char*> cases[] = {
        {2, "IO_NOT_FOUND:p"},  {3, "IO_NOT_FOUND:p"},     {15, "IO_NOT_FOUND:p"},     {53, "IO_NOT_FOUND:p"},
        {67, "IO_NOT_FOUND:p"}, {32, "IO_IN_USE:p"},       {33, "IO_IN_USE:p"},        {5, "IO_ACCESS_DENIED:p"},
        {10013, "IO_ACCESS_DENIED:p"}, {112, "IO_FAILED:p"}, {0, "IO_FAILED:p"},
    };
    // Codes with no entry of their own, such as 112, and even 0 fall back to IO_FAILED, so a
    // caller gets a code for whatever number it passes.
    for (const auto& [code, expected] : cases) EXPECT_EQ(shred_error_code("p", code), expected) << code;
}

TEST(Shredder, RefusesDriveRootsAndProtectedFolders) {
    TempDir dir;
    for (const char* folder : {"Windows/System32", "Users/me/Documents", "Vorlent/data", "Other/sub"})
        std::filesystem::create_directories(dir / folder);
    ShredProtectedFolders protected_folders;
    // A folder listed in whole is refused itself, and so is a folder that contains it, but its
    // contents may go: Users/me is refused while Users/me/Documents is not.
    protected_folders.whole = {dir / "Users/me", dir / "Users"};
    // A folder listed in inner is refused together with everything below it, which is why
    // Windows/System32 and Vorlent/data/x.json are refused without being listed.
    protected_folders.inner = {dir / "Windows", dir / "Vorlent/data"};
    // The inner folders go into whole as well, so they too are covered by the rule for the folder
    // itself and the folders that contain it. That is how Vorlent is refused because of
    // Vorlent/data.
    protected_folders.whole.insert(protected_folders.whole.end(), protected_folders.inner.begin(), protected_folders.inner.end());
    const std::pair<std::filesystem::path, bool> cases[] = {
        {"C:\\", true},
        {"C:", true},
        {"d:/", true},
        {"\\\\server\\share", true},
        {dir / "Windows", true},
        {dir / "Windows/System32", true},  // inside
        {dir / "WINDOWS/system32", true},  // case does not matter
        {dir / "Users", true},
        {dir / "Users/me", true},
        {dir.path(), true},                 // contains protected folders
        {dir / "Vorlent/data/x.json", true},
        {dir / "Users/me/Documents", false},  // the user's own files may go
        {dir / "Other/sub", false},
        {dir / "Vorlent", true},
    };
    for (const auto& [path, refused] : cases) EXPECT_EQ(is_refused_shred_target(path, protected_folders), refused) << text(path);
}

TEST(Shredder, ProtectedFoldersOfThisMachineIncludeTheProfile) {
    TempDir profile;
    // The override has to be in place before shred_protected_folders looks up the profile, and it
    // must live as long as the test, so it is a local of the whole body.
    KnownFolderOverride redirected(platform::KnownFolder::Profile, profile.path());
    const auto protected_folders = shred_protected_folders();
    EXPECT_TRUE(is_refused_shred_target(profile.path(), protected_folders));
    EXPECT_TRUE(is_refused_shred_target(profile.path().parent_path(), protected_folders));
    std::filesystem::create_directories(profile / "Documents");
    EXPECT_FALSE(is_refused_shred_target(profile / "Documents", protected_folders));
    const auto windows = platform::known_folder(platform::KnownFolder::Windows);
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(windows);
    EXPECT_TRUE(is_refused_shred_target(*windows / "system32", protected_folders));
}

// A handle that shares everything sees what the shredder wrote, before the file goes with it.
class Witness {
public:
    // Sharing read, write and delete lets the shredder open, overwrite and remove the file while
    // this handle stays open. With a narrower share mode the shredder would meet a sharing
    // violation instead.
    explicit Witness(const std::filesystem::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
    ~Witness() { close(); }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Goes back to the start first, since each read moves the position of the handle. Without that
    // a second call would return an empty string.
    std::string content() const {
        LARGE_INTEGER origin{};
        SetFilePointerEx(handle_, origin, nullptr, FILE_BEGIN);
        std::string all;
        char block[65536];
        DWORD got = 0;
        while (ReadFile(handle_, block, sizeof block, &got, nullptr) && got > 0) all.append(block, got);
        return all;
    }
    // May be called twice: the handle is reset after closing, so the destructor does nothing once
    // a test has closed the witness itself.
    void close() {
        if (is_open()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// Works only for content made of one repeated byte, and before must not be empty because front()
// is read. A run of 64 such bytes that is left anywhere counts as not overwritten, while random
// data has practically no chance of holding one. The size must stay the same, so a file cut short
// does not pass.
bool overwritten(const std::string& after, const std::string& before) {
    return after.size() == before.size() && after.find(std::string(64, before.front())) == std::string::npos;
}

TEST(Shredder, ContentIsOverwrittenThenTheFileIsGone) {
    TempDir dir;
    // Larger than one write block, so that both buffers take turns.
    const std::string original(9 * 1024 * 1024 + 300, 'S');
    const auto file = dir.write("secret.txt", original);
    Witness witness(file);
    ASSERT_TRUE(witness.is_open());
    // Two passes still report the size once: the result is the amount of data shredded, not the
    // number of bytes written.
    EXPECT_EQ(shred_files({text(file)}, 2, kNothingProtected), original.size());
    // The open handle keeps the data readable although the shredder has already removed the file,
    // so the content must be fetched before the witness is closed.
    const std::string after = witness.content();
    EXPECT_TRUE(overwritten(after, original));
    // Two blocks of one pass never repeat each other.
    EXPECT_NE(after.substr(0, 4096), after.substr(4 * 1024 * 1024, 4096));
    // While a handle is open, Windows may keep the name of a deleted file until the last one
    // closes. The witness therefore has to go before the check that the name is gone.
    witness.close();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Shredder, DataThatOtherNamesShareIsNeverOverwritten) {
    TempDir dir;
    const std::string shared(200000, 'H');
    const auto chosen = dir.write("chosen.bin", shared);
    const auto package_store = dir / "store.bin";
    // A hard link is a second name for the same data, so overwriting through chosen.bin would also
    // destroy store.bin.
    ASSERT_TRUE(CreateHardLinkW(package_store.c_str(), chosen.c_str(), nullptr));
    const auto in_folder = dir.write("folder\\linked.bin", shared);
    const auto elsewhere = dir / "clone.bin";
    ASSERT_TRUE(CreateHardLinkW(elsewhere.c_str(), in_folder.c_str(), nullptr));
    const auto alone = dir.write("folder/alone.bin", "alone");

    // Shared data does not stop the run. Each such name is removed without overwriting, the
    // remaining files are still shredded, and the notes are joined with newlines into one failure
    // at the end. This differs from a protected or locked file, which ends the run at once.
    EXPECT_EQ(failure_of([&] { shred_files({text(chosen), text(dir / "folder")}, 3, kNothingProtected); }),
              text(chosen) + ": not shredded: other names share its data\n" + text(in_folder) +
                  ": not shredded: other names share its data");
    // The chosen names are gone, the other names keep every byte, the rest was shredded.
    EXPECT_FALSE(std::filesystem::exists(chosen));
    EXPECT_FALSE(std::filesystem::exists(in_folder));
    EXPECT_FALSE(std::filesystem::exists(alone));
    EXPECT_EQ(read_file(package_store), shared);
    EXPECT_EQ(read_file(elsewhere), shared);
}

TEST(Shredder, NamedStreamsAndAllTheOpenFileHoldsAreOverwritten) {
    TempDir dir;
    const std::string content(5000, 'F');
    const auto file = dir.write("with-stream.bin", content);
    const std::string stream_content(70000, 'A');
    const auto stream = dir.write("stream-standin.bin", stream_content);
    PresentingLister lister;
    // The lister reports an ordinary second file as a named stream of the first, so the
    // overwriting of streams can be watched through a witness of its own.
    lister.present_stream(file, stream);
    // The listing says less than the file holds: the size comes from the opened file.
    lister.present_size(file, 10);
    Witness file_witness(file), stream_witness(stream);
    // The result is 5000: neither the 10 bytes the listing claims nor the 70000 bytes of the
    // stream are counted in it.
    EXPECT_EQ(shred_files({text(file)}, 1, kNothingProtected, lister), content.size());
    EXPECT_TRUE(overwritten(file_witness.content(), content));
    EXPECT_TRUE(overwritten(stream_witness.content(), stream_content));
    file_witness.close();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Shredder, ArgumentRules) {
    TempDir dir;
    EXPECT_EQ(failure_of([] { shred_files({}, 1, kNothingProtected); }), "No files selected");
    // The limit is checked before the path matters: 35 passes are the most allowed, and 36 gives
    // the message about passes although C:\nothing is named too.
    EXPECT_EQ(failure_of([] { shred_files({"C:\\nothing"}, 36, kNothingProtected); }), "Too many passes: 36 (at most 35)");
    // A path that does not exist is no failure here; it just adds nothing to the count.
    EXPECT_EQ(shred_files({text(dir / "missing")}, 1, kNothingProtected), 0u);
    const auto file = text(dir.write("once.bin", "12345"));
    // Zero passes still overwrite once; the same file given twice is shredded once.
    EXPECT_EQ(shred_files({file, file}, 0, kNothingProtected), 5u);
    const auto empty = text(dir.write("empty.bin", ""));
    // An empty file has no bytes to overwrite but must still be removed.
    EXPECT_EQ(shred_files({empty}, 3, kNothingProtected), 0u);
    EXPECT_FALSE(std::filesystem::exists(empty));
}

TEST(Shredder, AFolderGoesWholeButLinksInsideStay) {
    TempDir dir;
    write_sized(dir / "chosen/a.bin", 100);
    write_sized(dir / "chosen/sub/deeper/b.bin", 200);
    // The name chosen-too begins with chosen without lying inside it. A plain prefix comparison of
    // the two paths would take the second folder for a part of the first and drop it.
    write_sized(dir / "chosen-too/c.bin", 50);
    write_sized(dir / "chosen-too/linked-dir/kept.bin", 70);
    write_sized(dir / "chosen-too/file-link.bin", 30);
    PresentingLister lister;
    lister.present_as_reparse(dir / "chosen-too/linked-dir", IO_REPARSE_TAG_MOUNT_POINT);
    // A reparse tag of 0 is enough to be left alone, so the shredder must go by the entry being a
    // reparse point and not by a list of known tags.
    lister.present_as_reparse(dir / "chosen-too/file-link.bin", 0);

    // 350 is 100 + 200 + 50; the 70 and 30 bytes behind the two links are not counted, and both
    // files keep their content.
    EXPECT_EQ(shred_files({text(dir / "chosen"), text(dir / "chosen-too")}, 1, kNothingProtected, lister), 350u);
    EXPECT_FALSE(std::filesystem::exists(dir / "chosen"));
    EXPECT_FALSE(std::filesystem::exists(dir / "chosen-too/c.bin"));
    EXPECT_EQ(read_file(dir / "chosen-too/linked-dir/kept.bin"), std::string(70, 'x'));
    EXPECT_EQ(read_file(dir / "chosen-too/file-link.bin"), std::string(30, 'x'));
}

TEST(Shredder, AChosenLinkIsRemovedItselfAndItsTargetKeepsItsContent) {
    TempDir dir;
    const auto target = dir.write("target.txt", "keep me");
    // The chosen link is an entry of its own; the seam shows it as a link.
    const auto link = dir.write("link.txt", "link body");
    PresentingLister lister;
    lister.present_as_reparse(link, IO_REPARSE_TAG_SYMLINK);
    // Removing a link overwrites nothing, so the count stays 0 although three passes were asked
    // for.
    EXPECT_EQ(shred_files({text(link)}, 3, kNothingProtected, lister), 0u);
    EXPECT_FALSE(std::filesystem::exists(link));
    EXPECT_EQ(read_file(target), "keep me");
}

TEST(Shredder, FirstFailureStopsAndNamesTheFile) {
    TempDir dir;
    const auto first = dir.write("1-first.bin", "aaaa");
    const auto protected_name = dir.write("Pagefile.SYS", "pppp");
    const auto later = dir.write("z-later.bin", "zzzz");
    // Paths are handled in the order given: the file before the failure is already gone and the
    // one after it is untouched. The name is matched without regard to case, as Pagefile.SYS
    // shows.
    EXPECT_EQ(failure_of([&] { shred_files({text(first), text(protected_name), text(later)}, 1, kNothingProtected); }),
              "IO_PROTECTED:" + text(protected_name));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(read_file(protected_name), "pppp");
    EXPECT_EQ(read_file(later), "zzzz");

    // Share mode 0 shuts out every other open, so the shredder meets a sharing violation, which is
    // reported as IO_IN_USE.
    HANDLE held = CreateFileW(later.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failure_of([&] { shred_files({text(later)}, 1, kNothingProtected); }), "IO_IN_USE:" + text(later));
    // The handle must be closed before the last part, where later.bin is read again.
    CloseHandle(held);

    ShredProtectedFolders protected_folders;
    // Listing the folder only in whole is enough here, because the folder itself is the target.
    protected_folders.whole = {dir.path()};
    EXPECT_EQ(failure_of([&] { shred_files({text(dir.path())}, 1, protected_folders); }), "IO_PROTECTED:" + text(dir.path()));
    EXPECT_EQ(read_file(later), "zzzz");
}

}  // namespace
}  // namespace vorlent::disk

/*
 * Checks that only paths the user has chosen can be shredded. shred_chosen_files takes the choice
 * as a predicate: the first test passes a lambda that knows a single path, the second passes
 * app::chosen_in_open_dialog. That second predicate answers from choices the app remembers between
 * calls, so the remember calls must come before any check. Both tests work on real files in a
 * temporary folder.
 */
#include "command_failure.h"
#include "app/dialogs.h"
#include "disk/shredder.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vorlent::disk {
namespace {

using vorlent::testing::read_file;
using vorlent::testing::TempDir;

std::string text(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

using vorlent::testing::failure_of;

// With empty lists, a refusal here comes from the choice check and not from a protected folder.
const ShredProtectedFolders kNothingProtected{};

TEST(ShredChosen, NothingIsTouchedWhenOnePathWasNotChosen) {
    TempDir dir;
    const auto chosen = dir.write("chosen.bin", "cccc");
    const auto other = dir.write("other.bin", "oooo");
    auto was_chosen = [&](const std::filesystem::path& path) { return path == chosen; };
    // The chosen file stands first on purpose: if paths were checked one by one while shredding,
    // it would be gone before the second path is refused.
    EXPECT_EQ(failure_of([&] { shred_chosen_files({text(chosen), text(other)}, 1, kNothingProtected, was_chosen); }),
              "IO_NOT_CHOSEN:" + text(other));
    EXPECT_EQ(read_file(chosen), "cccc");
    EXPECT_EQ(read_file(other), "oooo");
    // The result counts bytes, here the four of "cccc".
    EXPECT_EQ(shred_chosen_files({text(chosen)}, 1, kNothingProtected, was_chosen), 4u);
    EXPECT_FALSE(std::filesystem::exists(chosen));
}

TEST(ShredChosen, DialogChoicesLastForTheSessionAndReadsDoNotUseThemUp) {
    TempDir dir;
    const auto file = dir.write("picked.txt", "hello");
    std::filesystem::create_directories(dir / "picked-folder");
    const auto never = dir.write("never.txt", "x");

    app::remember_opened_path(text(file));
    app::remember_chosen_folder(text(dir / "picked-folder"));

    struct Case {
        std::filesystem::path path;
        bool chosen;
    };
    std::string upper = text(file);
    // The cast to unsigned char keeps toupper defined for UTF-8 bytes above 127.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string slashed = text(file);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const Case cases[] = {
        {file, true},
        {platform::path_from_utf8(upper), true},    // case does not matter
        {platform::path_from_utf8(slashed), true},  // nor the kind of separator
        {dir / "picked-folder", true},
        {dir / "picked-folder" / "inside.txt", false},  // a chosen folder does not vouch for names below it
        {never, false},
        {dir.path(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::chosen_in_open_dialog(c.path), c.chosen) << text(c.path);

    // The one-read rule of read_chosen_file stays: the second read fails, the choice stays.
    EXPECT_EQ(app::read_chosen_file(text(file)), "hello");
    // Only the right to read is used up, so the same path fails here and still passes the choice
    // check below.
    EXPECT_NE(failure_of([&] { app::read_chosen_file(text(file)); }).find("not chosen"), std::string::npos);
    EXPECT_TRUE(app::chosen_in_open_dialog(file));
    // A folder is never readable as a chosen file.
    EXPECT_NE(failure_of([&] { app::read_chosen_file(text(dir / "picked-folder")); }).find("not chosen"),
              std::string::npos);

    // The command's own check: the chosen folder goes, the unchosen file is refused.
    std::ofstream(dir / "picked-folder" / "inside.txt") << "inside";
    EXPECT_EQ(failure_of([&] { shred_chosen_files({text(never)}, 1, kNothingProtected, app::chosen_in_open_dialog); }),
              "IO_NOT_CHOSEN:" + text(never));
    // Only the path handed in has to be chosen: inside.txt was not, yet it goes with its folder,
    // and its 6 bytes are the whole count.
    EXPECT_EQ(shred_chosen_files({text(dir / "picked-folder")}, 1, kNothingProtected, app::chosen_in_open_dialog), 6u);
    EXPECT_FALSE(std::filesystem::exists(dir / "picked-folder"));
}

}  // namespace
}  // namespace vorlent::disk

/*
 * Opens the real modal dialogs and checks what they return. A modal call blocks the test thread,
 * so each test first creates a DialogUser, whose own thread looks for the dialog and presses a
 * button in it. Leaving the scope stops and joins that thread. The save and open tests then pass
 * the path on to the file functions, to check that a choice in the dialog can really be written or
 * read.
 */
#include "app/dialogs.h"
#include "app/utility_commands.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

namespace vorlent::app {
namespace {

// Plays the user: waits for a dialog box of this process to appear and presses one of its
// buttons, the way a click would.
class DialogUser {
public:
    explicit DialogUser(int button) : thread_([this, button] { press(button); }) {}
    ~DialogUser() {
        // Without the flag the join would wait forever in a test whose dialog never appeared.
        stop_ = true;
        thread_.join();
    }
    bool pressed() const { return pressed_; }

private:
    static BOOL CALLBACK find_dialog(HWND window, LPARAM found) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        // #32770 is the window class Windows gives its standard dialogs. The process and
        // visibility checks keep the press away from dialogs of other programs and from hidden
        // windows.
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring(name) == L"#32770") {
            *reinterpret_cast<HWND*>(found) = window;
            // FALSE ends the enumeration, so the first match is kept.
            return FALSE;
        }
        return TRUE;
    }

    void press(int button) {
        while (!stop_) {
            HWND dialog = nullptr;
            EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&dialog));
            if (dialog != nullptr) {
                // Imitates a button's own notification: the id in the low word, BN_CLICKED in the
                // high word. Posting returns at once, without waiting for the dialog to handle it.
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
                pressed_ = true;
                return;
            }
            Sleep(50);
        }
    }

    // The thread stays the last member: members are initialised in this order, so both flags exist
    // before press() reads them.
    std::atomic<bool> stop_{false};
    std::atomic<bool> pressed_{false};
    std::thread thread_;
};

TEST(Dialogs, SaveDialogReturnsTheChosenPathAndAllowsWritingIt) {
    testing::TempDir dir;
    const std::string target = platform::path_to_utf8(dir / "exported.json");
    FileDialogOptions options;
    options.title = "Export settings";
    options.default_path = target;
    options.filters = {{"JSON", {"json"}}};
    // Checked before the dialog too, so that the later true can come from the choice alone.
    EXPECT_FALSE(is_saved_path(target));
    std::optional<std::string> chosen;
    {
        DialogUser user(IDOK);
        chosen = show_save_dialog(options);
        EXPECT_TRUE(user.pressed());
    }
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(platform::iequals_ascii(*chosen, target)) << *chosen;
    EXPECT_TRUE(is_saved_path(target));
    write_text_file(target, "{}");
    EXPECT_EQ(testing::read_file(dir / "exported.json"), "{}");
}

TEST(Dialogs, OpenDialogReturnsTheChosenFileForOneRead) {
    testing::TempDir dir;
    const std::string source = platform::path_to_utf8(dir.write("import.json", "{}"));
    FileDialogOptions options;
    options.default_path = source;
    std::optional<std::vector<std::string>> chosen;
    {
        DialogUser user(IDOK);
        chosen = show_open_dialog(options);
    }
    ASSERT_TRUE(chosen.has_value());
    ASSERT_EQ(chosen->size(), 1u);
    EXPECT_TRUE(platform::iequals_ascii(chosen->front(), source)) << chosen->front();
    EXPECT_EQ(read_chosen_file(chosen->front()), "{}");
}

TEST(Dialogs, CancelledDialogsAnswerNothing) {
    {
        // One user presses one button and then ends, so each dialog here gets its own user and
        // scope.
        DialogUser user(IDCANCEL);
        EXPECT_FALSE(show_save_dialog({}).has_value());
    }
    {
        DialogUser user(IDCANCEL);
        FileDialogOptions folder;
        folder.directory = true;
        EXPECT_FALSE(show_open_dialog(folder).has_value());
    }
}

TEST(Dialogs, MessageBoxReturnsOnceDismissed) {
    DialogUser user(IDOK);
    show_message_box("Vorlent", "Done.", MessageKind::Info);
    EXPECT_TRUE(user.pressed());
}

}  // namespace
}  // namespace vorlent::app

/*
 * Holds what the startup tests share: registry key names, schtasks texts and World, which builds
 * the surroundings and takes them down again. The constructor makes the keys, folders and
 * executable and then calls install_places, from which point the code under test sees them. Tests
 * add values with set_raw or set_text, read them with raw, and script the task with one of the two
 * task methods before calling the code. Whoever changes exe_ or machine_write_error_ has to call
 * install_places again, since the places work on copies.
 */
#pragma once
// A scratch world for the startup tools: two registry keys standing in for HKCU and HKLM, two
// empty Startup folders, a running executable of our choosing, the autostart data folder and
// the app data folder redirected, and the stand-in schtasks scripted per test.

#include "app/app_exiting.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "startup/registry_values.h"
#include "startup/startup_places.h"

#include "standin.h"
#include "temp_dir.h"
#include "test_seams.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace vorlent::startup::testing {

using vorlent::testing::KnownFolderOverride;
using vorlent::testing::StandinScript;
using vorlent::testing::TempDir;

// The paths are relative to a hive, so the same constant serves the user and the machine side.
inline const std::wstring kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::wstring kRunOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline const std::wstring kRunWow64 = L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::wstring kRunDisabled = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";
inline const std::wstring kRunOnceDisabled = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce_Disabled";
inline const std::wstring kRunWow64Disabled = L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run_Disabled";

// The real outputs of schtasks that the stand-in answers with.
inline const std::string kQueryPresent =
    "\r\nFolder: \\Vorlent\r\nTaskName                                 Next Run Time          Status\r\n"
    "======================================== ====================== ===============\r\n"
    "Autostart                                N/A                    Ready\r\n";
// The tests send this and the denial to stderr with exit code 1, while the listing and the
// deletion go to stdout with 0.
inline const std::string kQueryAbsent = "ERROR: The system cannot find the file specified.\r\n";
inline const std::string kDeleted = "SUCCESS: The scheduled task \"Vorlent\\Autostart\" was successfully deleted.\r\n";
inline const std::string kDenied = "ERROR: Access is denied.\r\n";

class World {
public:
    // Process id and counter together make the branch unique, both between test processes and
    // between worlds alive at once: the second World of process 4120 gets startup-4120-1.
    World() {
        static std::atomic<int> counter{0};
        scratch_ = L"Software\\VorlentTests\\startup-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(counter++);
        user_hive_ = create(HKEY_CURRENT_USER, scratch_ + L"\\user");
        // The machine side also lies below HKEY_CURRENT_USER, so the tests can write to it without
        // elevated rights.
        machine_hive_ = create(HKEY_CURRENT_USER, scratch_ + L"\\machine");
        // What a fresh Windows has: both Run keys and HKLM RunOnce.
        create(user_hive_.get(), kRun);
        create(machine_hive_.get(), kRun);
        // Other stores do not exist until a test writes to them, so the code also meets missing
        // keys in ordinary tests.
        create(machine_hive_.get(), kRunOnce);
        user_folder_ = dir_ / "user\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
        common_folder_ = dir_ / "common\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
        std::filesystem::create_directories(user_folder_);
        std::filesystem::create_directories(common_folder_);
        // The blank in the folder name is wanted: it makes the program's own command line one that
        // needs quotes.
        exe_ = dir_.write("Vorlent App\\vorlent.exe", "MZ");
        install_places();
    }

    // The places go first because they hold plain handles to the two keys. The keys are closed
    // next, and only then is their branch deleted.
    ~World() {
        places_.reset();
        user_hive_.reset();
        machine_hive_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, scratch_.c_str());
        // A command-line switch signs off from the service the way an exiting program does.
        app::app_exiting.store(false);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Opens the key if it exists and otherwise creates it with its missing parents. EXPECT is used
    // because a fatal assert needs a function without a return value; on failure the test is
    // marked as failed and an empty key comes back.
    static platform::UniqueRegKey create(HKEY root, const std::wstring& subkey) {
        platform::UniqueRegKey key;
        EXPECT_EQ(RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    // Puts the places in force again after a change to the executable or the denial.
    void install_places() {
        // The old override ends before the new one is built. Assigning over it would build the new
        // one first and destroy the old one after, with both in force for a moment.
        places_.reset();
        StartupPlaces places;
        places.user_hive = user_hive_.get();
        places.machine_hive = machine_hive_.get();
        places.user_startup_folder = user_folder_;
        places.common_startup_folder = common_folder_;
        // The path is captured by value, so a later change to exe_ is not seen through this
        // function.
        places.running_executable = [exe = exe_] { return std::optional<std::filesystem::path>(exe); };
        places.machine_write_error = machine_write_error_;
        places_ = std::make_unique<StartupPlacesOverride>(places);
    }

    // Any text but HKLM, a misspelt one included, means the user side.
    HKEY hive(const std::string& text) const { return text == "HKLM" ? machine_hive_.get() : user_hive_.get(); }

    // Stores the bytes exactly as given, with no terminator added, and creates the key when it is
    // missing. That allows values no well-behaved program would write.
    void set_raw(const std::string& hive_text, const std::wstring& subkey, const std::wstring& name, DWORD type,
                 const std::string& bytes) {
        auto key = create(hive(hive_text), subkey);
        ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    // The type is passed on separately from the bytes, so the same text can be stored as
    // REG_EXPAND_SZ.
    void set_text(const std::string& hive_text, const std::wstring& subkey, const std::wstring& name,
                  const std::string& text, DWORD type = REG_SZ) {
        RawValue value = text_value(name, platform::widen(text));
        set_raw(hive_text, subkey, name, type, value.bytes);
    }
    // The value's type and bytes, or none.
    std::optional<RawValue> raw(const std::string& hive_text, const std::wstring& subkey, const std::wstring& name) const {
        // A missing key and a missing value both give nullopt; key_exists tells them apart.
        auto key = open_key(hive(hive_text), subkey, KEY_READ);
        if (!key.value) return std::nullopt;
        return read_value(key.value->get(), name).value;
    }
    bool key_exists(const std::string& hive_text, const std::wstring& subkey) const {
        return open_key(hive(hive_text), subkey, KEY_READ).value.has_value();
    }

    // The flag links the rules: the first query rule applies until the delete rule sets
    // task-deleted, and from then on the second one answers. Code that asks again after deleting
    // therefore sees the change.
    void task_present_until_deleted() {
        tools.answer("schtasks", {{"args", {"/Query", "/TN", "Vorlent\\Autostart"}},
                                  {"unlessFlag", "task-deleted"},
                                  {"stdout", kQueryPresent},
                                  {"exitCode", 0}});
        tools.answer("schtasks", {{"args", {"/Query", "/TN", "Vorlent\\Autostart"}},
                                  {"ifFlag", "task-deleted"},
                                  {"stderr", kQueryAbsent},
                                  {"exitCode", 1}});
        tools.answer("schtasks", {{"args", {"/Delete", "/TN", "Vorlent\\Autostart", "/F"}},
                                  {"setFlag", "task-deleted"},
                                  {"stdout", kDeleted},
                                  {"exitCode", 0}});
    }
    // No flag is involved here, so the query goes on showing the task however often the deletion
    // is tried.
    void task_present_and_denied() {
        tools.answer("schtasks", {{"args", {"/Query", "/TN", "Vorlent\\Autostart"}},
                                  {"stdout", kQueryPresent},
                                  {"exitCode", 0}});
        tools.answer("schtasks", {{"args", {"/Delete", "/TN", "Vorlent\\Autostart", "/F"}},
                                  {"stderr", kDenied},
                                  {"exitCode", 1}});
    }
    // Reduces each recorded call to its first argument, in the order the calls were made, so a
    // test can compare the whole course at once.
    std::vector<std::string> schtasks_verbs() const {
        std::vector<std::string> verbs;
        for (const auto& call : tools.calls("schtasks")) verbs.push_back(call["args"][0].get<std::string>());
        return verbs;
    }

    TempDir dir_;
    TempDir app_data_;
    // app_data_ stands above the two overrides because they take their paths from it; being
    // destroyed in reverse order, it also outlives them.
    KnownFolderOverride local_app_data_{platform::KnownFolder::LocalAppData, app_data_ / "local"};
    KnownFolderOverride roaming_app_data_{platform::KnownFolder::RoamingAppData, app_data_ / "roaming"};
    StandinScript tools;
    std::wstring scratch_;
    platform::UniqueRegKey user_hive_;
    platform::UniqueRegKey machine_hive_;
    std::filesystem::path user_folder_;
    std::filesystem::path common_folder_;
    std::filesystem::path exe_;
    // Empty by default, which leaves machine writes alone; a test that sets it must install the
    // places again.
    std::optional<DWORD> machine_write_error_;
    std::unique_ptr<StartupPlacesOverride> places_;
};

// World is kept apart from the test base class so that a test can also build one on its own or
// join it to another fixture, as the service tests do.
class StartupWorld : public ::testing::Test, public World {};

}  // namespace vorlent::startup::testing

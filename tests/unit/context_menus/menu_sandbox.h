/*
 * Gives a test registry roots it can fill freely and pass to the code that lists menu entries. The
 * constructor creates the roots, key() writes below them, roots() lends out their handles, and the
 * two exists methods check what the code under test left behind. Every open asks for the 64-bit
 * view, so the test and its helpers see the same keys in a 32-bit build too.
 */
#pragma once
// Three private registry roots under HKCU (user, machine, classes) standing in for HKCU, HKLM
// and HKCR, removed with everything in them when the sandbox goes.

#include "platform/handles.h"
#include "platform/text.h"
#include "shell/context_menu_inventory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

namespace vorlent::testing {

class MenuSandbox {
public:
    MenuSandbox() {
        // The process id separates test programs running side by side, and the counter separates
        // sandboxes within one: process 1234 uses Menus1234x0, then Menus1234x1.
        static std::atomic<int> counter{0};
        base_ = L"Software\\VorlentTests\\Menus" + std::to_wstring(GetCurrentProcessId()) + L"x" +
                std::to_wstring(counter++);
        user_ = create(base_ + L"\\user");
        machine_ = create(base_ + L"\\machine");
        classes_ = create(base_ + L"\\classes");
    }
    ~MenuSandbox() {
        // The handles are closed first, because a registry key that is still open lingers after
        // being deleted.
        user_.reset();
        machine_.reset();
        classes_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, base_.c_str());
    }
    // A copy would delete the same tree a second time, so copying is ruled out.
    MenuSandbox(const MenuSandbox&) = delete;
    MenuSandbox& operator=(const MenuSandbox&) = delete;

    // The handles are borrowed: they are valid only while the sandbox exists and must not be
    // closed by the receiver.
    shell::MenuRoots roots() const { return {user_.get(), machine_.get(), classes_.get()}; }
    // Any name other than HKCU selects the machine root.
    HKEY root(const std::string& hive) const { return hive == "HKCU" ? user_.get() : machine_.get(); }

    // Creates the key (and its parents); a value name given writes a string value there.
    void key(const std::string& hive, const std::string& path, const std::string& value_name = {},
             std::optional<std::string> data = std::nullopt) const {
        platform::UniqueRegKey key;
        const std::wstring wide = platform::widen(path);
        // An existing key is opened instead of replaced, so repeated calls can add values to one
        // key. A failed assertion leaves only this helper, not the calling test.
        ASSERT_EQ(RegCreateKeyExW(root(hive), wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS)
            << path;
        if (!data) return;
        // An empty value name writes the key's default value.
        const std::wstring name = platform::widen(value_name);
        const std::wstring text = platform::widen(*data);
        // The size is in bytes and includes the terminating zero: abc takes (3 + 1) * 2 = 8.
        ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    bool key_exists(const std::string& hive, const std::string& path) const {
        platform::UniqueRegKey key;
        const std::wstring wide = platform::widen(path);
        // Opens without creating, so asking about a key does not bring it into being.
        return RegOpenKeyExW(root(hive), wide.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS;
    }
    bool value_exists(const std::string& hive, const std::string& path, const std::string& value_name) const {
        platform::UniqueRegKey key;
        const std::wstring wide = platform::widen(path);
        if (RegOpenKeyExW(root(hive), wide.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
            return false;
        const std::wstring name = platform::widen(value_name);
        // No buffers are passed, since only the presence of the value matters.
        return RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

private:
    platform::UniqueRegKey create(const std::wstring& path) {
        platform::UniqueRegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        key.put(), nullptr);
        return key;
    }

    std::wstring base_;
    platform::UniqueRegKey user_;
    platform::UniqueRegKey machine_;
    platform::UniqueRegKey classes_;
};

// Relative to a hive root; blocked extensions are listed here as value names.
inline constexpr const char* blocked_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";

}  // namespace vorlent::testing

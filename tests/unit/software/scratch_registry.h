/*
 * Lets a test build real registry state that goes away when a scope ends. A ScratchKey claims its
 * own key on construction and hands out a RegistryWriter per child path; the writer's value
 * setters all end in one raw write and chain. Results of these writes are not checked, so a
 * failure shows only in what the test reads back.
 */
#pragma once
// A uniquely named registry key for one test under HKCU\Software\VorlentTests, removed with
// everything below it afterwards, and small writers for uninstall entries and usage records.

#include "platform/handles.h"
#include "platform/text.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::testing {

// Writes values into one key, creating it (and its parents) first.
class RegistryWriter {
public:
    RegistryWriter(HKEY hive, std::string_view path) {
        RegCreateKeyExW(hive, platform::widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key_.put(), nullptr);
    }
    HKEY get() const { return key_.get(); }

    // The stored size is in bytes and counts the terminator: "ab" takes 3 wide characters, 6
    // bytes. A REG_MULTI_SZ list needs a second terminator to end it, making 8.
    RegistryWriter& text(std::string_view name, std::string_view value, DWORD type = REG_SZ) {
        std::wstring wide = platform::widen(value);
        wide.push_back(L'\0');
        if (type == REG_MULTI_SZ) wide.push_back(L'\0');
        return raw(name, type, wide.data(), wide.size() * sizeof(wchar_t));
    }
    RegistryWriter& dword(std::string_view name, std::uint32_t value) { return raw(name, REG_DWORD, &value, 4); }
    // The high byte goes first whatever the machine's own order: 0x01020304 is stored as 01 02 03
    // 04.
    RegistryWriter& big_endian_dword(std::string_view name, std::uint32_t value) {
        const BYTE bytes[4] = {BYTE(value >> 24), BYTE(value >> 16), BYTE(value >> 8), BYTE(value)};
        return raw(name, REG_DWORD_BIG_ENDIAN, bytes, 4);
    }
    RegistryWriter& raw(std::string_view name, DWORD type, const void* data, std::size_t size) {
        RegSetValueExW(key_.get(), platform::widen(name).c_str(), 0, type, static_cast<const BYTE*>(data),
                       static_cast<DWORD>(size));
        return *this;
    }

private:
    platform::UniqueRegKey key_;
};

class ScratchKey {
public:
    ScratchKey() {
        // The process id separates test processes running at once, the counter the keys within
        // one: 1234-0, then 1234-1.
        static std::atomic<int> counter{0};
        path_ = "Software\\VorlentTests\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        RegistryWriter(HKEY_CURRENT_USER, path_);
    }
    ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, platform::widen(path_).c_str()); }
    // A copy's destructor would delete the tree while the original still uses it.
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    HKEY hive() const { return HKEY_CURRENT_USER; }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view child) const { return path_ + "\\" + std::string(child); }
    RegistryWriter writer(std::string_view child) const { return RegistryWriter(HKEY_CURRENT_USER, *this / child); }

private:
    std::string path_;
};

// Any failure to open counts as absence, refused access included.
inline bool key_exists(HKEY hive, std::string_view path) {
    platform::UniqueRegKey key;
    return RegOpenKeyExW(hive, platform::widen(path).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

}  // namespace vorlent::testing

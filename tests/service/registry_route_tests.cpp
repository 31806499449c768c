// Broken uninstall entries removed from a program that is not elevated: the machine-wide one
// through the real service, the user's one in this process.

#include "ipc/client.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "software/installed_programs.h"
#include "software/registry_issues.h"
#include "test_seams.h"
#include "test_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <windows.h>

namespace vorlent::software {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path service_exe = VORLENT_SERVICE_EXE;
// The path carries no hive, so the same string serves under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER; tests append a backslash and an entry name.
constexpr const char* kRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Creates the entry, or opens it when it exists, and fills it with an uninstall command whose
// program is expected to be absent, which is what the scan has to report. A failed ASSERT here
// leaves only this helper, so the calling test carries on.
void write_broken_entry(HKEY hive, const std::string& subkey) {
    platform::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(hive, platform::widen(subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The byte count of a REG_SZ value includes its terminating null: the 18 characters of the
    // display name are written as (18 + 1) * 2 = 38 bytes.
    for (const auto& [name, value] : {std::pair<std::wstring, std::wstring>{L"DisplayName", L"Vorlent route test"},
                                      {L"UninstallString", L"C:\\Vorlent route test gone\\uninst.exe"}})
        RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// True only if the key opens for reading; a failure of any kind, not just a missing key, reads as
// absent.
bool key_exists(HKEY hive, const std::string& subkey) {
    platform::UniqueRegKey key;
    return RegOpenKeyExW(hive, platform::widen(subkey).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

TEST(RegistryRouteThroughService, MachineKeysGoToTheServiceUserKeysStayHere) {
    // The process id in the names keeps entries of test processes running side by side apart.
    const std::string tag = std::to_string(GetCurrentProcessId());
    const std::string machine = std::string(kRoot) + "\\VorlentRouteM" + tag;
    const std::string user = std::string(kRoot) + "\\VorlentRouteU" + tag;
    write_broken_entry(HKEY_LOCAL_MACHINE, machine);
    write_broken_entry(HKEY_CURRENT_USER, user);

    testing::TestService service(service_exe);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));
    // In force until the test returns, so the scan and all the removals below run with this
    // process treated as not elevated.
    testing::ElevationOverride not_elevated(false);

    const auto issues = scan_registry_issues(standard_uninstall_roots());
    // The scan covers whatever else the machine has registered, so only the two entries made here
    // are counted, each match adding one.
    int reported = 0;
    for (const auto& issue : issues) reported += issue.subkey == machine || issue.subkey == user;
    EXPECT_EQ(reported, 2);

    // This process may not delete the machine key itself.
    EXPECT_EQ(delete_registry_key("HKLM", machine), hklm_delete_failed_message());
    // The service refuses per-user keys: there they would be its own account's.
    const auto refused = ipc::privileged_remove_registry_key("HKCU", user);
    // The optional holds the refusal text and is empty on success, so it must be checked before it
    // is dereferenced below.
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("Per-user registry keys are not removed by the service"), std::string::npos) << *refused;
    // The refused key has to survive, because the mixed list below still needs it as its per-user
    // item.
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, user));

    // The list has three items but two distinct keys: naming the machine key twice must count
    // once, hence 2.
    EXPECT_EQ(remove_registry_keys({{"HKLM", machine}, {"HKCU", user}, {"HKLM", machine}}, service_registry_routes()), 2u);
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, machine));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, user));

    ASSERT_TRUE(service.send_stop());
    EXPECT_TRUE(service.wait_for_state(SERVICE_STOPPED));
}

// Names that a check and a delete could read differently. Each is refused by the real
// service, and nothing is deleted: not the neighbouring entries, not either Uninstall key.
TEST(RegistryRouteThroughService, HostileNamesLeaveNeighboursAndBothParents) {
    const std::string tag = std::to_string(GetCurrentProcessId());
    // The same list of entries as 32-bit programs see it; each name below is tried under both
    // roots.
    const std::string root32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::vector<std::string> neighbours = {std::string(kRoot) + "\\VorlentNeighbour" + tag,
                                                 root32 + "\\VorlentNeighbour" + tag};
    for (const auto& key : neighbours) write_broken_entry(HKEY_LOCAL_MACHINE, key);

    testing::TestService service(service_exe);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));

    std::vector<std::string> hostile;
    // Each root gets 13 tails and the null name, 14 in all; two roots give 28, and the two names
    // added after the loop make 30.
    for (const std::string& root : {std::string(kRoot), root32}) {
        for (const char* tail : {"\\\u3000", "\\\u00a0", "\\\u2003\\", "\\\u3000\\\u3000", "\\ \t", "\\\u200b",
                                 "\\\ufeff", "\\.", "\\..", "\\", "", "\\\u3000\\..", "\\a\u2028b"})
            hostile.push_back(root + tail);
        // Built with an explicit length, since a null inside a plain literal would end the string
        // and leave only the root and its backslash.
        hostile.push_back(root + "\\" + std::string("\0", 1));
    }
    // Here the blank name stands in the place of Uninstall itself, one level higher than the
    // others.
    hostile.push_back("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\\u3000");
    hostile.push_back(neighbours[0] + "\\ ");  // a blank name below an entry: not the entry itself
    std::vector<ipc::RegistryKeyIpc> all;
    // Each name is first sent alone and must be refused with this prefix (rfind from position 0
    // tests the start of the text), then kept for the list request below.
    for (const auto& subkey : hostile) {
        const auto refused = ipc::privileged_remove_registry_key("HKLM", subkey);
        ASSERT_TRUE(refused.has_value()) << subkey;
        EXPECT_EQ(refused->rfind("REGISTRY: Registry key is not an uninstall entry: ", 0), 0u) << *refused;
        all.push_back({"HKLM", subkey});
    }
    all.push_back({"HKLM", neighbours[0]});  // one sound key does not carry the others through
    const auto many = ipc::privileged_remove_registry_keys(all);
    // No value means that the list was refused as a whole; the checks below confirm that even its
    // sound key was left in place.
    EXPECT_FALSE(many.value.has_value());

    for (const auto& key : neighbours) EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, key)) << key;
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, kRoot));
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, root32));

    // The sound name next to them still goes, and only it.
    EXPECT_EQ(ipc::privileged_remove_registry_key("HKLM", neighbours[0] + "\\"), std::nullopt);
    // The request ended in a backslash, yet it names this entry: a trailing separator after a real
    // name is accepted, while the root followed by a bare backslash was refused above.
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, neighbours[0]));
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, neighbours[1]));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::widen(neighbours[1]).c_str());

    ASSERT_TRUE(service.send_stop());
    EXPECT_TRUE(service.wait_for_state(SERVICE_STOPPED));
}

// "App" and "App " (or "App" and a no-break space) are two entries. The scan names each as it
// is, and every route removes exactly the one it is given: this process not elevated through
// the service (one key, a list) and this process elevated by itself.
TEST(RegistryRouteThroughService, EachRouteRemovesExactlyTheEntryNamed) {
    const std::string plain = std::string(kRoot) + "\\VorlentTwin" + std::to_string(GetCurrentProcessId());
    testing::TestService service(service_exe);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.wait_for_state(SERVICE_RUNNING));

    // Turns a thrown std::exception into its text and a normal return into nullopt, so that a
    // failing route is reported by the comparison and the remaining rounds still run.
    const auto failure_of = [](auto remove) -> std::optional<std::string> {
        try {
            remove();
        } catch (const std::exception& e) {
            return e.what();
        }
        return std::nullopt;
    };
    // The first and third routes make the same call and differ only in `elevated`, which decides
    // whether the removal goes through the service or happens in this process.
    struct Route {
        const char* name;
        bool elevated;
        std::function<void(const std::string&)> remove;
    };
    const Route routes[] = {
        {"the service, one key", false, [](const std::string& subkey) { remove_registry_key({"HKLM", subkey}, service_registry_routes()); }},
        {"the service, a list", false,
         [](const std::string& subkey) { EXPECT_EQ(remove_registry_keys({{"HKLM", subkey}}, service_registry_routes()), 1u); }},
        {"this process elevated", true, [](const std::string& subkey) { remove_registry_key({"HKLM", subkey}, service_registry_routes()); }},
    };
    // Two tails by three routes make six rounds, each with a fresh pair of entries.
    for (const char* tail : {" ", "\u00a0"}) {
        const std::string named = plain + tail;
        for (const Route& route : routes) {
            SCOPED_TRACE(std::string(route.name) + ", tail U+" + (tail[0] == ' ' ? "0020" : "00A0"));
            write_broken_entry(HKEY_LOCAL_MACHINE, plain);
            write_broken_entry(HKEY_LOCAL_MACHINE, named);
            // Names are compared whole: a scan that trimmed the blank would report the plain name
            // twice and the other not at all, giving 2 and 0 instead of 1 and 1.
            int plain_reported = 0, named_reported = 0;
            for (const auto& issue : scan_registry_issues(standard_uninstall_roots())) {
                plain_reported += issue.subkey == plain;
                named_reported += issue.subkey == named;
            }
            EXPECT_EQ(plain_reported, 1);
            EXPECT_EQ(named_reported, 1) << "the scan names the entry with its blank";

            // Set only after the entries are written and scanned, and undone at the end of the
            // round, so the next round's setup does not run under it.
            testing::ElevationOverride elevation(route.elevated);
            EXPECT_EQ(failure_of([&] { route.remove(named); }), std::nullopt);
            EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, named));
            EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, plain)) << "the entry without the blank was removed";
            // Both are deleted whatever the checks found, so a failed round leaves nothing for the
            // next; after a successful removal the first call simply finds no key.
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::widen(named).c_str());
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::widen(plain).c_str());
        }
    }

    ASSERT_TRUE(service.send_stop());
    EXPECT_TRUE(service.wait_for_state(SERVICE_STOPPED));
}

}  // namespace
}  // namespace vorlent::software

// The folder check of C:\ProgramData\Vorlent and what lies in it: who owns it, and who else its
// access list lets write in it or change its permissions.

#include "platform/machine_folder.h"

#include "host_links.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vorlent::platform {
namespace {

constexpr std::uint32_t full_control = 0x1f01ff;
constexpr std::uint32_t read_and_list = 0x1200a9;
constexpr std::uint32_t modify = 0x1301bf;

const std::wstring own = L"S-1-5-21-1-2-3-1001";     // this process's account
const std::wstring other = L"S-1-5-21-1-2-3-1002";   // another user
const std::wstring system = L"S-1-5-18";
const std::wstring admins = L"S-1-5-32-544";
const std::wstring users = L"S-1-5-32-545";
const std::wstring everyone = L"S-1-1-0";

FolderAccessEntry allow(const std::wstring& sid, std::uint32_t mask) { return {true, sid, mask}; }

TEST(MachineFolder, TheAccessListDecidesBesidesTheOwner) {
    const FolderAccessEntry ours[] = {allow(system, full_control), allow(admins, full_control), allow(users, read_and_list)};
    const auto with = [&](std::initializer_list<FolderAccessEntry> more) {
        std::vector<FolderAccessEntry> entries(std::begin(ours), std::end(ours));
        entries.insert(entries.end(), more);
        return entries;
    };
    struct Case {
        const char* what;
        FolderSecurity security;
        FolderVerdict verdict;
        std::string reason;
    };
    const Case cases[] = {
        {"ours as made", {admins, true, with({})}, FolderVerdict::Usable, ""},
        {"made by the service", {system, true, with({})}, FolderVerdict::Usable, ""},
        {"as Wine shows a folder of this account", {own, true, {allow(system, full_control), allow(own, full_control), allow(everyone, read_and_list)}},
         FolderVerdict::Usable, ""},
        {"TrustedInstaller and the owner's placeholders may write",
         {system, true, with({allow(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", full_control),
                              allow(L"S-1-3-0", GENERIC_ALL), allow(L"S-1-3-4", full_control)})},
         FolderVerdict::Usable, ""},
        {"a denying entry takes rights away", {admins, true, with({{false, everyone, full_control}})}, FolderVerdict::Usable, ""},
        {"attributes alone change nothing that matters", {admins, true, with({allow(users, read_and_list | FILE_WRITE_ATTRIBUTES)})},
         FolderVerdict::Usable, ""},
        {"Users may add files", {admins, true, with({allow(users, read_and_list | FILE_ADD_FILE)})}, FolderVerdict::ResetAccessList,
         "can be written or re-permissioned by S-1-5-32-545"},
        {"Authenticated Users may modify", {system, true, with({allow(L"S-1-5-11", modify)})}, FolderVerdict::ResetAccessList,
         "can be written or re-permissioned by S-1-5-11"},
        {"another user may change the permissions", {admins, true, with({allow(other, read_and_list | WRITE_DAC)})},
         FolderVerdict::ResetAccessList, "can be written or re-permissioned by S-1-5-21-1-2-3-1002"},
        {"Users may take ownership", {admins, true, with({allow(users, WRITE_OWNER)})}, FolderVerdict::ResetAccessList,
         "can be written or re-permissioned by S-1-5-32-545"},
        {"Users may delete (and so rename) it", {admins, true, with({allow(users, DELETE)})}, FolderVerdict::ResetAccessList,
         "can be written or re-permissioned by S-1-5-32-545"},
        {"what Users make inside is theirs to change", {admins, true, with({allow(users, GENERIC_ALL)})},
         FolderVerdict::ResetAccessList, "can be written or re-permissioned by S-1-5-32-545"},
        {"a null access list lets everyone in", {system, false, {}}, FolderVerdict::ResetAccessList,
         "can be written or re-permissioned by S-1-1-0"},
        {"an entry that cannot be read", {system, true, with({{true, L"", ~std::uint32_t{0}}})}, FolderVerdict::ResetAccessList,
         "can be written or re-permissioned by an unreadable entry"},
        {"open to everyone, owned by this account: its list is not ours to reset",
         {own, true, {allow(system, full_control), allow(own, full_control), allow(everyone, modify)}}, FolderVerdict::Refused,
         "can be written or re-permissioned by S-1-1-0"},
        {"made by another user", {other, true, with({})}, FolderVerdict::Refused,
         "is owned by neither SYSTEM, Administrators nor this program's account"},
        {"made by Users", {users, true, with({})}, FolderVerdict::Refused,
         "is owned by neither SYSTEM, Administrators nor this program's account"},
        {"no owner", {L"", true, with({})}, FolderVerdict::Refused,
         "is owned by neither SYSTEM, Administrators nor this program's account"},
    };
    for (const auto& c : cases) {
        const FolderJudgement judgement = judge_machine_folder(c.security, own);
        EXPECT_EQ(judgement.verdict, c.verdict) << c.what;
        EXPECT_EQ(judgement.reason, c.reason) << c.what;
    }
}

// Under Wine a folder is this account's, and a host folder that others may write in shows
// an entry for Everyone: such a folder is refused as it stands, and not made usable.
TEST(MachineFolder, AFolderOthersMayWriteInIsRefused) {
    testing::TempDir dir;
    const auto folder = dir.path() / "Vorlent";
    EXPECT_EQ(prepare_machine_folder(folder / "logs"), std::nullopt);
    EXPECT_EQ(machine_folder_refusal(folder), std::nullopt);
    if (!testing::open_to_everyone_on_host(folder)) GTEST_SKIP() << "the folder is opened to others from the host";
    const std::optional<std::string> refusal("can be written or re-permissioned by S-1-1-0");
    EXPECT_EQ(machine_folder_refusal(folder), refusal);
    EXPECT_EQ(prepare_machine_folder(folder), refusal);
}

}  // namespace
}  // namespace vorlent::platform

// The folder check of C:\ProgramData\Vorlent and what lies in it: who owns it, and who else its
// access list lets write in it or change its permissions.

#include "platform/machine_folder.h"

#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/privileges.h"
#include "platform/text.h"

#include "host_links.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <fstream>
#include <ostream>
#include <utility>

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
    const std::string not_trusted_owner = "is owned by neither SYSTEM nor Administrators";
    // Where the system keeps owners (Windows), and where every file is this account's (Wine).
    const OwnerTrust kept{own, true};
    const OwnerTrust wine{own, false};
    struct Case {
        const char* what;
        FolderSecurity security;
        FolderVerdict verdict;
        std::string reason;
        OwnerTrust trust = {own, true};
    };
    const Case cases[] = {
        {"ours as made", {admins, true, with({})}, FolderVerdict::Usable, ""},
        {"made by the service", {system, true, with({})}, FolderVerdict::Usable, ""},
        {"as Wine shows a folder of this account", {own, true, {allow(system, full_control), allow(own, full_control), allow(everyone, read_and_list)}},
         FolderVerdict::Usable, "", wine},
        // The elevated program's account is also that of the user's programs without rights.
        {"owned by this program's account", {own, true, {allow(system, full_control), allow(own, full_control), allow(everyone, read_and_list)}},
         FolderVerdict::Refused, not_trusted_owner, kept},
        {"this program's account may write", {admins, true, with({allow(own, modify)})}, FolderVerdict::ResetAccessList,
         "can be written or re-permissioned by S-1-5-21-1-2-3-1001", kept},
        {"under Wine another account still may not", {other, true, with({})}, FolderVerdict::Refused, not_trusted_owner, wine},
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
         "can be written or re-permissioned by S-1-1-0", wine},
        {"made by another user", {other, true, with({})}, FolderVerdict::Refused, not_trusted_owner},
        {"made by Users", {users, true, with({})}, FolderVerdict::Refused, not_trusted_owner},
        {"no owner", {L"", true, with({})}, FolderVerdict::Refused, not_trusted_owner},
        {"no owner under Wine either", {L"", true, with({})}, FolderVerdict::Refused, not_trusted_owner, {L"", false}},
    };
    for (const auto& c : cases) {
        const FolderJudgement judgement = judge_machine_folder(c.security, c.trust);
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

// Under Wine a file keeps no owner of its own: every one is the account's that runs Wine.
TEST(MachineFolder, WineKeepsNoOwnersOfFiles) {
    if (!testing::host_path(L"C:\\")) GTEST_SKIP() << "not under Wine";
    EXPECT_FALSE(system_keeps_file_owners());
}

// The service's first step with its folder: one that fails the check (here open to others'
// writes; a link in its place) is moved aside whole, under a name that says so, and a sound one
// of ours takes its place. Nothing inside the old one, nor a link's target, is touched.
TEST(MachineFolder, TheServiceMovesAFolderThatFailsAsideAndMakesItsOwn) {
    testing::TempDir dir;
    const auto planted = dir.path() / "Vorlent";
    std::filesystem::create_directories(planted / "engine-temp");
    std::ofstream(planted / "engine-temp" / "planted.txt") << "theirs";
    if (!testing::open_to_everyone_on_host(planted)) GTEST_SKIP() << "the folder is opened to others from the host";
    const std::string open_to_all = "can be written or re-permissioned by S-1-1-0";
    ASSERT_EQ(prepare_machine_folder(planted), open_to_all) << "as it stands, it is refused for good";

    const ClaimedFolder claimed = claim_machine_folder(planted);
    EXPECT_EQ(claimed.refusal, std::nullopt);
    ASSERT_EQ(claimed.moved.size(), 1u);
    EXPECT_EQ(claimed.moved[0].because, open_to_all);
    EXPECT_EQ(claimed.moved[0].to.parent_path(), dir.path());
    EXPECT_EQ(claimed.moved[0].to.filename().wstring().rfind(L"Vorlent.untrusted-", 0), 0u) << claimed.moved[0].to;
    EXPECT_TRUE(std::filesystem::exists(claimed.moved[0].to / "engine-temp" / "planted.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(planted));
    EXPECT_FALSE(std::filesystem::exists(planted / "engine-temp"));
    EXPECT_EQ(machine_folder_refusal(planted), std::nullopt);
    EXPECT_EQ(prepare_machine_folder(planted / "engine-temp"), std::nullopt);
    // A sound folder stays where it is.
    EXPECT_TRUE(claim_machine_folder(planted).moved.empty());

}

// A link in the folder's place is renamed as itself through a handle opened on the link. Wine
// opens its host links only through to their targets (the handle shows a plain folder), so
// there such a link stays where it is, refused, and its target is not touched.
TEST(MachineFolder, ALinkTheSystemOpensOnlyThroughIsNeverMoved) {
    testing::TempDir dir;
    const auto linked = dir.path() / "Linked";
    const auto target = dir.path() / "elsewhere";
    std::filesystem::create_directories(target);
    std::ofstream(target / "kept.txt") << "kept";
    if (!testing::make_host_link(linked, target)) GTEST_SKIP() << "no host links here";
    const ClaimedFolder claimed = claim_machine_folder(linked);
    EXPECT_TRUE(claimed.moved.empty());
    EXPECT_EQ(claimed.refusal, "is a link, and it cannot be moved aside: the system opens this link only through to its target");
    EXPECT_TRUE(std::filesystem::exists(target / "kept.txt"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
    testing::remove_host_link(linked);
}

// A planted folder, failing the check as it stands (open to everyone's writes), with a file inside.
std::optional<std::filesystem::path> plant(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "engine-temp");
    std::ofstream(folder / "engine-temp" / "planted.txt") << "theirs";
    if (!testing::open_to_everyone_on_host(folder)) return std::nullopt;
    return folder;
}

// What is taken over before its move, by what the handle opened on it shows: only a folder that
// is no link. A folder cannot be hard-linked; a file may be another name of any file.
TEST(MachineFolder, OnlyARealFolderIsTakenOverBeforeItsMove) {
    struct Case {
        const char* what;
        DWORD attributes;
        bool taken_over;
    };
    const Case cases[] = {
        {"a folder", FILE_ATTRIBUTE_DIRECTORY, true},
        {"a hidden, read-only system folder",
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM, true},
        {"a file, perhaps a hard link", FILE_ATTRIBUTE_ARCHIVE, false},
        {"a file without attributes", FILE_ATTRIBUTE_NORMAL, false},
        {"a junction or a link to a folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false},
        {"a link to a file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, false},
    };
    for (const Case& c : cases) EXPECT_EQ(taken_over_before_move(c.attributes), c.taken_over) << c.what;
}

// The owner and access list of a file as SDDL text; empty when they cannot be read.
std::wstring owner_and_access_list(const std::filesystem::path& file) {
    constexpr SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    GetFileSecurityW(file.c_str(), asked, nullptr, 0, &size);
    std::vector<unsigned char> descriptor(size);
    if (size == 0 || !GetFileSecurityW(file.c_str(), asked, descriptor.data(), size, &size)) return {};
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1, asked, &text, nullptr))
        return {};
    const UniqueLocalMemory text_owner(text);
    return text;
}

// A hard link planted in the folder's place is another name of a file elsewhere (a system DLL,
// say), which has one owner and one access list for all its names: it is moved aside by rename
// alone, and the file keeps its security. Wine keeps no owner of a file, and of an access list
// only what the file's modes hold, so there what would be taken over is seen through the
// take-over's step: a real folder is, the link is not.
TEST(MachineFolder, AHardLinkInItsPlaceIsMovedAsideWithoutChangingTheFilesSecurity) {
    testing::TempDir dir;
    const auto file = dir.write("system.dll", "the system's");
    const auto planted = dir.path() / "Vorlent";
    const auto plant_link = [&] { return CreateHardLinkW(planted.c_str(), file.c_str(), nullptr) != FALSE; };
    ASSERT_TRUE(plant_link()) << last_io_error_text();
    const std::wstring security = owner_and_access_list(file);
    ASSERT_FALSE(security.empty());

    const ClaimedFolder claimed = claim_machine_folder(planted);
    EXPECT_EQ(claimed.refusal, std::nullopt);
    ASSERT_EQ(claimed.moved.size(), 1u);
    EXPECT_EQ(claimed.moved[0].because, "is not a folder");
    EXPECT_EQ(testing::read_file(claimed.moved[0].to), "the system's");
    EXPECT_EQ(owner_and_access_list(file), security);
    EXPECT_EQ(machine_folder_refusal(planted), std::nullopt);

    // What each take-over was given: whether the object it was opened on is a folder. The names
    // moved aside are removed, so that each claim's first move goes through (Wine renames a
    // hard link onto another name of the same file as if it had moved).
    std::vector<bool> taken_over;
    const MoveAsideSteps seen = system_move_aside_steps([&](HANDLE opened) {
        BY_HANDLE_FILE_INFORMATION info{};
        EXPECT_TRUE(GetFileInformationByHandle(opened, &info));
        taken_over.push_back((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    });
    const auto claim_seen = [&] {
        const ClaimedFolder seen_claim = claim_machine_folder(planted, seen);
        EXPECT_EQ(seen_claim.refusal, std::nullopt);
        for (const MovedFolder& moved : seen_claim.moved) std::filesystem::remove_all(moved.to);
        std::filesystem::remove(planted);
        return seen_claim.moved.size();
    };
    std::filesystem::remove(claimed.moved[0].to);
    std::filesystem::remove(planted);
    ASSERT_TRUE(plant_link()) << last_io_error_text();
    EXPECT_EQ(claim_seen(), 1u);
    EXPECT_EQ(taken_over, std::vector<bool>{});
    if (!plant(planted)) GTEST_SKIP() << "the folder is opened to others from the host";
    EXPECT_EQ(claim_seen(), 1u);
    EXPECT_EQ(taken_over, std::vector<bool>{true});
}

// Which object a handle is open on: its volume and file index.
std::pair<DWORD, std::uint64_t> object_of(HANDLE opened) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(opened, &info)) return {};
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}
std::pair<DWORD, std::uint64_t> object_at(const std::filesystem::path& path) {
    const UniqueHandle opened(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    return object_of(opened.get());
}

// A security change as the setter was given it: on which object, and the parts it sets as SDDL.
struct SecuritySet {
    std::pair<DWORD, std::uint64_t> object;
    std::wstring parts;
    friend bool operator==(const SecuritySet&, const SecuritySet&) = default;
};
std::ostream& operator<<(std::ostream& out, const SecuritySet& set) {
    return out << "{object " << set.object.second << ", " << narrow(set.parts) << "}";
}
// Records each change, then makes it as the system's setter does.
struct RecordingSetter {
    std::vector<SecuritySet> sets;
    OwnSecuritySetter setter() {
        return [this](HANDLE opened, std::uint32_t parts, const void* descriptor) -> std::uint32_t {
            LPWSTR text = nullptr;
            std::wstring sddl;
            if (ConvertSecurityDescriptorToStringSecurityDescriptorW(const_cast<void*>(descriptor), SDDL_REVISION_1, parts, &text,
                                                                     nullptr)) {
                const UniqueLocalMemory text_owner(text);
                sddl = text;
            }
            sets.push_back({object_of(opened), sddl});
            return set_own_security(opened, parts, descriptor);
        };
    }
};

// A planted folder is taken over before its move, and only it: its owner and its access list are
// set on the handle opened on it, for it alone, so that nothing its maker put inside (a folder,
// a hard link to a file elsewhere, whose one security all its names share) changes. Wine keeps
// no owner of a file, and of an access list only what the file's modes hold (and carries
// nothing onto what is inside either way), so the changes are seen through the setter.
TEST(MachineFolder, ATakeOverChangesTheFolderAloneAndNothingInside) {
    testing::TempDir dir;
    const auto outside = dir.write("elsewhere.txt", "someone else's");
    const auto planted = plant(dir.path() / "Vorlent");
    if (!planted) GTEST_SKIP() << "the folder is opened to others from the host";
    ASSERT_TRUE(CreateHardLinkW((*planted / "link.txt").c_str(), outside.c_str(), nullptr)) << last_io_error_text();
    const auto folder = object_at(*planted);
    const std::wstring outside_security = owner_and_access_list(outside);

    RecordingSetter recorded;
    const ClaimedFolder claimed = claim_machine_folder(*planted, system_move_aside_steps(take_over_step(recorded.setter())));
    EXPECT_EQ(claimed.refusal, std::nullopt);
    ASSERT_EQ(claimed.moved.size(), 1u);
    const std::vector<SecuritySet> expected = {{folder, L"O:BA"}, {folder, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"}};
    EXPECT_EQ(recorded.sets, expected);
    EXPECT_EQ(object_at(claimed.moved[0].to), folder);
    EXPECT_EQ(testing::read_file(claimed.moved[0].to / "link.txt"), "someone else's");
    EXPECT_EQ(owner_and_access_list(outside), outside_security);
}

// A folder of SYSTEM or Administrators that others may write in gets our access list back, set
// on that folder alone and nothing else of its security (its owner stays): what is inside
// keeps its own, and every folder inside is judged on its own when it is used. A setter that
// fails says why. Wine keeps of an access list only what the file's modes hold: the change is
// seen through the setter.
TEST(MachineFolder, ARepairSetsTheFoldersOwnAccessListAlone) {
    testing::TempDir dir;
    const auto folder = dir.path() / "Vorlent";
    std::filesystem::create_directories(folder / "logs");
    dir.write("Vorlent/logs/vorlent-service.log", "kept");
    const UniqueHandle opened(CreateFileW(folder.c_str(), WRITE_DAC | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(opened) << last_io_error_text();

    RecordingSetter recorded;
    EXPECT_EQ(reset_access_list(opened.get(), recorded.setter()), std::nullopt);
    const std::vector<SecuritySet> expected = {
        {object_at(folder), L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"}};
    EXPECT_EQ(recorded.sets, expected);
    EXPECT_EQ(reset_access_list(opened.get(), [](HANDLE, std::uint32_t, const void*) -> std::uint32_t {
                  return ERROR_ACCESS_DENIED;
              }),
              "its access list cannot be reset: " + io_error_text(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reset_access_list(opened.get()), std::nullopt) << "the system's setter, on the handle";
    EXPECT_EQ(testing::read_file(folder / "logs" / "vorlent-service.log"), "kept");
}

// The folder held open by its planter as an open handle on it that shares no deletion: the
// move fails (a handle open inside does the same on Windows; Wine lets that one be renamed).
platform::UniqueHandle hold_open(const std::filesystem::path& folder) {
    return platform::UniqueHandle(CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Moves are taken over from the system's steps; pauses are counted, not waited.
struct CountedSteps {
    MoveAsideSteps steps = system_move_aside_steps();
    int pauses = 0;
    std::function<void(int)> on_pause;
    CountedSteps() {
        steps.pause = [this](std::chrono::milliseconds pause) {
            EXPECT_EQ(pause, move_aside_pause);
            ++pauses;
            if (on_pause) on_pause(pauses);
        };
    }
};

// A planter that holds the folder open: the move is tried again after short pauses, and goes
// through once it lets go; held throughout, the folder stays, refused, and the refusal says
// how often it was tried and why it failed.
TEST(MachineFolder, AMoveThatIsBlockedIsTriedAgainAFewTimes) {
    testing::TempDir dir;
    const auto planted = plant(dir.path() / "Vorlent");
    if (!planted) GTEST_SKIP() << "the folder is opened to others from the host";
    auto held = hold_open(*planted);
    ASSERT_TRUE(held);
    {
        CountedSteps counted;
        const ClaimedFolder claimed = claim_machine_folder(*planted, counted.steps);
        EXPECT_TRUE(claimed.moved.empty());
        EXPECT_EQ(counted.pauses, move_aside_tries - 1);
        EXPECT_EQ(claimed.refusal, "can be written or re-permissioned by S-1-1-0, and it could not be moved aside (tried 8 times): " +
                                       io_error_text(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(std::filesystem::exists(*planted / "engine-temp" / "planted.txt"));
    }
    CountedSteps counted;
    counted.on_pause = [&](int pauses) {
        if (pauses == 2) held.reset();
    };
    const ClaimedFolder claimed = claim_machine_folder(*planted, counted.steps);
    EXPECT_EQ(claimed.refusal, std::nullopt);
    EXPECT_EQ(counted.pauses, 2);
    ASSERT_EQ(claimed.moved.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(claimed.moved[0].to / "engine-temp" / "planted.txt"));
    EXPECT_EQ(machine_folder_refusal(*planted), std::nullopt);
}

// A folder that could not be moved keeps the owner and access list it had, and so keeps failing
// the check: taken over, it would pass it at the next start (Administrators' and closed to
// others) and be used with what its maker put inside. Each try takes it over, on the folder
// alone, and puts it back.
TEST(MachineFolder, AFolderThatCouldNotBeMovedKeepsItsSecurity) {
    testing::TempDir dir;
    const auto planted = plant(dir.path() / "Vorlent");
    if (!planted) GTEST_SKIP() << "the folder is opened to others from the host";
    const std::wstring had = owner_and_access_list(*planted);
    ASSERT_FALSE(had.empty());
    const auto held = hold_open(*planted);
    ASSERT_TRUE(held);
    RecordingSetter recorded;
    CountedSteps counted;
    counted.steps.move = system_move_aside_steps(take_over_step(recorded.setter())).move;
    const ClaimedFolder claimed = claim_machine_folder(*planted, counted.steps);
    EXPECT_TRUE(claimed.moved.empty());
    ASSERT_TRUE(claimed.refusal);
    EXPECT_EQ(recorded.sets.size(), 2u * move_aside_tries);
    for (const SecuritySet& set : recorded.sets) EXPECT_EQ(set.object, object_at(*planted)) << set;
    EXPECT_EQ(owner_and_access_list(*planted), had);
    EXPECT_EQ(machine_folder_refusal(*planted), "can be written or re-permissioned by S-1-1-0");
}

// What the move meets, as a table: errors that may pass are tried again after a pause, a name
// taken beside it is passed over at once, a link opened through to its target is never moved.
TEST(MachineFolder, HowAMoveAsideIsTried) {
    struct Case {
        const char* what;
        std::vector<DWORD> failures;  // the moves' errors before the system's step runs
        int pauses;
        bool moved;
        std::string refusal_end;
    };
    const Case cases[] = {
        {"denied three times", {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}, 3, true, ""},
        {"two names taken", {ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS}, 0, true, ""},
        {"in use every time", std::vector<DWORD>(move_aside_tries, ERROR_SHARING_VIOLATION), move_aside_tries - 1, false,
         ", and it could not be moved aside (tried 8 times): " + io_error_text(ERROR_SHARING_VIOLATION)},
        {"a link opened through", {ERROR_REPARSE_TAG_INVALID}, 0, false,
         ", and it cannot be moved aside: the system opens this link only through to its target"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const auto planted = plant(dir.path() / "Vorlent");
        if (!planted) GTEST_SKIP() << "the folder is opened to others from the host";
        CountedSteps counted;
        std::vector<std::filesystem::path> targets;
        std::size_t calls = 0;
        counted.steps.move = [&, system = counted.steps.move](const std::filesystem::path& folder,
                                                               const std::filesystem::path& to) -> std::uint32_t {
            targets.push_back(to);
            if (calls < c.failures.size()) return c.failures[calls++];
            return system(folder, to);
        };
        const ClaimedFolder claimed = claim_machine_folder(*planted, counted.steps);
        EXPECT_EQ(counted.pauses, c.pauses) << c.what;
        EXPECT_EQ(claimed.moved.size(), c.moved ? 1u : 0u) << c.what;
        if (c.moved) {
            EXPECT_EQ(claimed.refusal, std::nullopt) << c.what;
            EXPECT_EQ(claimed.moved[0].to, targets.back()) << c.what;
        } else {
            ASSERT_TRUE(claimed.refusal) << c.what;
            EXPECT_EQ(*claimed.refusal, "can be written or re-permissioned by S-1-1-0" + c.refusal_end) << c.what;
        }
        // A taken name is passed over for the next one; other failures try the same again.
        if (c.failures.size() > 1 && c.failures[0] == ERROR_ALREADY_EXISTS) {
            EXPECT_NE(targets[0], targets[1]) << c.what;
        }
        if (c.failures.size() > 1 && c.failures[0] == ERROR_ACCESS_DENIED) {
            EXPECT_EQ(targets[0], targets[1]) << c.what;
        }
    }
}

// A planter that makes the folder again after each move: a few moves, then the folder is
// refused and the refusal says so (the service reports it where an administrator looks).
TEST(MachineFolder, AFolderMadeAgainAfterEachMoveIsRefusedAfterAFew) {
    testing::TempDir dir;
    const auto planted = plant(dir.path() / "Vorlent");
    if (!planted) GTEST_SKIP() << "the folder is opened to others from the host";
    CountedSteps counted;
    counted.steps.move = [system = counted.steps.move](const std::filesystem::path& folder,
                                                        const std::filesystem::path& to) -> std::uint32_t {
        const std::uint32_t error = system(folder, to);
        if (error == 0) {
            EXPECT_TRUE(plant(folder));
        }
        return error;
    };
    const ClaimedFolder claimed = claim_machine_folder(*planted, counted.steps);
    EXPECT_EQ(claimed.moved.size(), 3u);
    EXPECT_EQ(claimed.refusal, "can be written or re-permissioned by S-1-1-0, and it was made again each time it was moved "
                               "aside (3 times)");
    EXPECT_EQ(counted.pauses, 0);
}

// Tries are counted for the claim's moves together: a planter who makes the folder again after
// each move and holds each new one a while cannot stretch the service's start.
TEST(MachineFolder, AClaimsMovesShareTheirTries) {
    testing::TempDir dir;
    const auto planted = plant(dir.path() / "Vorlent");
    if (!planted) GTEST_SKIP() << "the folder is opened to others from the host";
    CountedSteps counted;
    int denied = 0;
    counted.steps.move = [&, system = counted.steps.move](const std::filesystem::path& folder,
                                                           const std::filesystem::path& to) -> std::uint32_t {
        // Each folder is held through three tries, then moved and made again.
        if (denied < 3) {
            ++denied;
            return ERROR_ACCESS_DENIED;
        }
        const std::uint32_t error = system(folder, to);
        if (error == 0) {
            EXPECT_TRUE(plant(folder));
            denied = 0;
        }
        return error;
    };
    const ClaimedFolder claimed = claim_machine_folder(*planted, counted.steps);
    EXPECT_EQ(claimed.moved.size(), 2u);
    EXPECT_EQ(counted.pauses, move_aside_tries - 2);
    EXPECT_EQ(claimed.refusal, "can be written or re-permissioned by S-1-1-0, and it could not be moved aside (tried 1 time): " +
                                   io_error_text(ERROR_ACCESS_DENIED));
}

// The take-over's privileges are enabled for its step only.
TEST(Privileges, EnabledForAScopeAndPutBackAsTheyWere) {
    const bool restore = privilege_enabled(SE_RESTORE_NAME);
    const bool take_ownership = privilege_enabled(SE_TAKE_OWNERSHIP_NAME);
    {
        const EnabledPrivileges enabled({SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME});
        EXPECT_TRUE(enabled.enabled());
        EXPECT_TRUE(privilege_enabled(SE_RESTORE_NAME));
        EXPECT_TRUE(privilege_enabled(SE_TAKE_OWNERSHIP_NAME));
    }
    EXPECT_EQ(privilege_enabled(SE_RESTORE_NAME), restore);
    EXPECT_EQ(privilege_enabled(SE_TAKE_OWNERSHIP_NAME), take_ownership);
}

}  // namespace
}  // namespace vorlent::platform

// Reading the record of services a clean stopped: only services from the allow-list ever come
// out of it, whatever the file holds.

#include "engine/paused_services.h"
#include "platform/compiler_warnings.h"
#include "platform/text.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace vorlent::engine {
namespace {

struct RecordCase {
    const char* what;
    std::string text;
    std::vector<std::wstring> services;
    std::vector<std::string> problems;
};

// The table's texts (GCC names only the test's end): a long text goes to the new string's own
// allocation; GCC takes it for the inline buffer.
VORLENT_GCC_FALSE_BOUNDS_BEGIN
TEST(PausedServicesRecord, OnlyAllowListedServicesComeOut) {
    const std::string header = std::string(paused_record_header) + "\n";
    const RecordCase cases[] = {
        {"as the engine writes it", paused_record_text({L"wuauserv"}), {L"wuauserv"}, {}},
        {"Windows line ends, no last line end", std::string(paused_record_header) + "\r\nwuauserv\r\n\r\n", {L"wuauserv"}, {}},
        {"any case, named twice", header + "WuAuServ\nwuauserv\n", {L"wuauserv"}, {}},
        {"the header alone", header, {}, {}},
        {"another service is never started",
         header + "WinDefend\nwuauserv\n",
         {L"wuauserv"},
         {"it names a service that is never paused, left alone: WinDefend"}},
        {"a name with blanks is another name",
         header + " wuauserv\n",
         {},
         {"it names a service that is never paused, left alone:  wuauserv"}},
        {"control bytes are not logged as they stand",
         header + "evil\x1b[2Jname\n",
         {},
         {"it names a service that is never paused, left alone: evil?[2Jname"}},
        {"no header", "wuauserv\n", {}, {"it is not a record of paused services; ignored"}},
        {"a newer format", "vorlent-paused-services 2\nwuauserv\n", {}, {"it is not a record of paused services; ignored"}},
        {"empty", "", {}, {"it is empty; ignored"}},
        {"binary", std::string("\0\xff\xfe", 3), {}, {"it is not a record of paused services; ignored"}},
        {"far too large",
         header + std::string(5000, 'x'),
         {},
         {"it is larger than any record of paused services (5026 bytes); ignored"}},
    };
    for (const auto& c : cases) {
        const PausedRecordReading reading = read_paused_record(c.text);
        EXPECT_EQ(reading.services, c.services) << c.what;
        EXPECT_EQ(reading.problems, c.problems) << c.what;
    }
}
VORLENT_GCC_FALSE_BOUNDS_END

// A failed stop request is the pause's own only where its answer was lost or came late: a
// service that could not take it was being stopped by someone else, and stays theirs.
TEST(PausedServiceStop, OnlyALostOrLateAnswerIsJudgedAsThePausesOwnStop) {
    const struct {
        DWORD error;
        bool own;
    } cases[] = {
        {ERROR_BROKEN_PIPE, true},
        {ERROR_NO_DATA, true},
        {ERROR_PIPE_NOT_CONNECTED, true},
        {ERROR_SERVICE_REQUEST_TIMEOUT, true},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, false},
        {ERROR_SERVICE_NOT_ACTIVE, false},
        {ERROR_ACCESS_DENIED, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pause_may_own_failed_stop(c.error), c.own) << c.error;
}

TEST(PausedServicesRecord, EveryPausableServiceSurvivesItsOwnRecord) {
    const std::vector<std::wstring> all(std::begin(pausable_services), std::end(pausable_services));
    EXPECT_EQ(read_paused_record(paused_record_text(all)).services, all);
}

TEST(PausedServicesRecord, FileNamesStandForEngineProcessIds) {
    const std::pair<const wchar_t*, std::optional<std::uint32_t>> cases[] = {
        {L"1234.txt", 1234u},
        {L"4294967295.txt", 4294967295u},
        {L"4294967296.txt", std::nullopt},
        {L"0.txt", std::nullopt},
        {L"01234.txt", std::nullopt},
        {L".txt", std::nullopt},
        {L"12a.txt", std::nullopt},
        {L"1234.txt.tmp", std::nullopt},
        {L"1234", std::nullopt},
        {L"-5.txt", std::nullopt},
    };
    for (const auto& [name, pid] : cases) EXPECT_EQ(record_engine_pid(name), pid) << platform::narrow(name);
    EXPECT_EQ(paused_record_path(77).filename(), L"77.txt");
    EXPECT_EQ(record_engine_pid(paused_record_path(77).filename().native()), 77u);
}

}  // namespace
}  // namespace vorlent::engine

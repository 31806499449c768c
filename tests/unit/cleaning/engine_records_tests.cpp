/*
 * Feeds literal JSON to the readers of the engine's records and checks either the fields that come
 * out or the start of the RecordError they throw. Records that were read are then passed to the
 * writers and entry builders, whose output is compared as text, which fixes key names, key order
 * and filled-in defaults. The tests share no state. scan_failure is the one helper, used where the
 * wording or position of a scan error matters.
 */
#include "cleaning/engine_records.h"

#include <gtest/gtest.h>

namespace vorlent::cleaning {
namespace {

// Turns a failed read into its message. Accepted text gives "(read)", which starts no expected
// message, so an input that is wrongly accepted fails the comparison and shows up in its output.
std::string scan_failure(const std::string& text) {
    try {
        read_scan_response(text);
    } catch (const RecordError& e) {
        return e.what();
    }
    return "(read)";
}

TEST(EngineRecords, ScanResponseReadFailuresNameTheProblem) {
    // Some rows sit on an edge: `-0` counts as floating point, not as integer zero, and
    // 9223372036854775808 is one more than the largest signed 64-bit value. An unknown member is
    // skipped but must still be well formed, as the two `extra` rows show.
    const struct {
        const char* text;
        const char* message;  // start of the reader's message
    } cases[] = {
        {R"({"error":"x"})", "missing field `ok`"},
        {R"({"ok":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"ok":true,"ok":true})", "duplicate field `ok`"},
        {R"({"ok":true,"total_bytes":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"ok":true,"total_bytes":-0})", "invalid type: floating point"},
        {R"({"ok":true,"total_bytes":2e3})", "invalid type: floating point"},
        {R"({"ok":true,"error":null})", "invalid type: null, expected a string"},
        {R"({"ok":true,"items":{}})", "invalid type: map, expected a sequence"},
        {R"({"ok":true,"items":[5]})", "invalid type: integer `5`, expected struct SidecarItem"},
        {R"({"ok":true,"items":[{"id":"a","cleaner_name":"c","option":"o","option_name":"n"}]})", "missing field `cleaner`"},
        {R"({"ok":true,"items":[{"id":"a","cleaner":"c","cleaner_name":"c","option":"o","option_name":"n","size_bytes":1024.0}]})",
         "invalid type: floating point `1024.0`, expected i64"},
        {R"({"ok":true,"items":[{"id":"a","cleaner":"c","cleaner_name":"c","option":"o","option_name":"n","size_bytes":9223372036854775808}]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"ok":true,"items":[{"id":"a","cleaner":"c","cleaner_name":"c","option":"o","option_name":"n","size_bytes":1,"description":null}]})",
         "invalid type: null, expected a string"},
        {R"({"ok":true} x)", "trailing characters"},
        {R"([])", "invalid length 0, expected struct ScanResponse with 4 elements"},
        {R"([true,"",5,[],1])", "trailing characters"},
        {R"({"ok":true,"extra":{"a":[1,2})", "expected `,` or `]`"},
        {R"({"ok":true,"extra":{"a":[1,2]})", "EOF while parsing an object"},
        {R"({ok:true})", "key must be a string"},
        {"", "EOF while parsing a value"},
        {"7", "invalid type: integer `7`, expected struct ScanResponse"},
    };
    for (const auto& c : cases) {
        const std::string message = scan_failure(c.text);
        // rfind with position 0 matches only at the very start, so this is a prefix test. The rest
        // of the message may vary.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << " -> " << message;
        EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << c.text << " -> " << message;
    }
}

TEST(EngineRecords, ScanResponseDefaultsExtrasAndArrayForm) {
    // White space on either side of the object is not "trailing characters". Only `ok` is
    // required; the other three fields take an empty string, zero and an empty list.
    const auto only_ok = read_scan_response(" {\"ok\":true}\r\n\t");
    EXPECT_TRUE(only_ok.ok);
    EXPECT_EQ(only_ok.error, "");
    EXPECT_EQ(only_ok.total_bytes, 0u);
    EXPECT_TRUE(only_ok.items.empty());

    // The total is the largest unsigned 64-bit value, while an item's size is signed and keeps its
    // -5. Unknown members are skipped both in the record and inside an item, whatever they hold.
    const auto full = read_scan_response(
        R"({"extra":{"nested":[1,{"x":null}]},"ok":true,"total_bytes":18446744073709551615,)"
        R"("items":[{"id":"a.b","cleaner":"a","cleaner_name":"A","option":"b","option_name":"B","size_bytes":-5,"more":[]}]})");
    EXPECT_EQ(full.total_bytes, 18446744073709551615ull);
    ASSERT_EQ(full.items.size(), 1u);
    EXPECT_EQ(full.items[0].size_bytes, -5);
    EXPECT_EQ(full.items[0].description, "");
    // The shown name is joined from cleaner_name and option_name: "A" and "B" give "A - B".
    EXPECT_EQ(scan_cleaner_entry(full.items[0]).dump(), R"({"id":"a.b","name":"A - B","description":"","sizeBytes":-5})");

    // Array elements are taken by position: ok, error, total_bytes, items. Later ones may be left
    // out, as in `[true]` below, but an empty array fails because `ok` has no default.
    const auto array_form = read_scan_response(R"([true,"",5,[]])");
    EXPECT_TRUE(array_form.ok);
    EXPECT_EQ(array_form.total_bytes, 5u);
    EXPECT_EQ(read_scan_response("[true]").total_bytes, 0u);
    // A record saying false is read like any other; the reader does not throw for it, so callers
    // must look at `ok` themselves.
    EXPECT_FALSE(read_scan_response(R"({"ok":false})").ok);
}

TEST(EngineRecords, CleanerDescriptionMayBeNullOrAbsentButOptionsAreRequired) {
    const auto list = read_cleaners_list_response(
        R"({"ok":true,"cleaners":[{"id":"a","name":"A","description":null,"options":[{"id":"x","name":"X"}]},)"
        R"({"id":"b","name":"B","options":[]}]})");
    ASSERT_EQ(list.cleaners.size(), 2u);
    // Null and absent both come out as an empty string, so the entry has a description key either
    // way.
    EXPECT_EQ(cleaner_entries(list.cleaners).dump(),
              R"([{"id":"a","name":"A","description":"","options":[{"id":"x","name":"X"}]},)"
              R"({"id":"b","name":"B","description":"","options":[]}])");
    // Caught by hand because the message matters too; ADD_FAILURE covers the case where nothing is
    // thrown.
    try {
        read_cleaners_list_response(R"({"ok":true,"cleaners":[{"id":"a","name":"A"}]})");
        ADD_FAILURE() << "read";
    } catch (const RecordError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("missing field `options`", 0), 0u) << e.what();
    }
    // In the array form the description must be there (null is fine).
    EXPECT_THROW(read_cleaners_list_response(R"({"ok":true,"cleaners":[["a","A"]]})"), RecordError);
    // The null keeps the third place filled, so the empty list lands in the fourth, which is
    // options.
    EXPECT_EQ(read_cleaners_list_response(R"({"ok":true,"cleaners":[["a","A",null,[]]]})").cleaners.size(), 1u);
}

TEST(EngineRecords, SizesRunningAndCleanRecords) {
    const auto sizes = read_scan_size_response(R"({"ok":true,"sizes":[{"id":"a.b","size_bytes":-5}]})");
    EXPECT_EQ(size_entries(sizes.sizes).dump(), R"([{"id":"a.b","sizeBytes":-5}])");
    const auto running = read_running_check_response(R"({"ok":true,"running":[{"id":"a.b","name":"App"}],"x":1})");
    EXPECT_EQ(running_entries(running.running).dump(), R"([{"id":"a.b","name":"App"}])");
    const auto clean = read_clean_response(R"({"ok":true,"bytes_cleaned":10,"errors":["p: in use"]})");
    // The input had no `error`, yet the writer puts it out as an empty string.
    EXPECT_EQ(write_clean_response(clean), R"({"ok":true,"error":"","bytes_cleaned":10,"errors":["p: in use"]})");
    // A negative count is refused here, although size_bytes above accepts -5.
    EXPECT_THROW(read_clean_response(R"({"ok":true,"bytes_cleaned":-1})"), RecordError);
    EXPECT_THROW(read_clean_response(R"({"ok":true,"errors":[1]})"), RecordError);
}

TEST(EngineRecords, MigrateResultDefaultsAndRequiredSource) {
    const auto only_ok = read_migrate_result(R"({"ok":false})");
    // Unlike the clean record, this one is written without an `error` of its own; only the single
    // results carry one.
    EXPECT_EQ(write_migrate_result(only_ok), R"({"ok":false,"bytesMoved":0,"errors":[],"results":[]})");
    const auto item = read_migrate_result(R"({"ok":true,"results":[{"src":"C:\\a","dst":"D:\\a","ok":true,"other":1}]})");
    EXPECT_EQ(write_migrate_result(item),
              R"({"ok":true,"bytesMoved":0,"errors":[],"results":[{"src":"C:\\a","dst":"D:\\a","ok":true,"error":"","code":"","bytesMoved":0}]})");
    try {
        read_migrate_result(R"({"ok":true,"results":[{"dst":"D:\\a","ok":true}]})");
        ADD_FAILURE() << "read";
    } catch (const RecordError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("missing field `src`", 0), 0u) << e.what();
    }
    EXPECT_THROW(read_migrate_result(R"({"ok":true,"bytesMoved":-3})"), RecordError);
}

TEST(EngineRecords, MergedScanKeepsBothPartsAndHoldsTheTotal) {
    // Adding 1 to this total would wrap round to 0, so the merge has to stop at the maximum.
    ScanResponse system{true, "", 18446744073709551615ull, {{"s.a", "s", "S", "a", "A", 1, ""}}};
    ScanResponse user{true, "", 1, {{"u.b", "u", "U", "b", "B", 2, "d"}, {"s.a", "s", "S", "a", "A", 3, ""}}};
    const auto merged = merge_scan_responses(system, user);
    EXPECT_EQ(merged.total_bytes, 18446744073709551615ull);
    ASSERT_EQ(merged.items.size(), 3u);
    // System items come first, then the user's, each in their own order. The id `s.a` is in both
    // parts and is kept twice: 1 + 2 = 3 items.
    EXPECT_EQ(merged.items[0].id, "s.a");
    EXPECT_EQ(merged.items[2].id, "s.a");
    const std::string written = write_scan_response(merged);
    EXPECT_EQ(read_scan_response(written).items.size(), 3u);
    EXPECT_EQ(written.rfind(R"({"ok":true,"error":"","total_bytes":18446744073709551615,"items":[{"id":"s.a","cleaner":"s")", 0), 0u);
}

TEST(EngineRecords, ErrorPositionsCountLines) {
    const std::string message = scan_failure("{\n\"ok\": true,\n\"ok\": false}");
    // The third line is `"ok": false}`, and column 4 is the closing quote of its key: the
    // duplicate is reported as soon as the key is read, before its value.
    EXPECT_EQ(message, "duplicate field `ok` at line 3 column 4");
}

}  // namespace
}  // namespace vorlent::cleaning

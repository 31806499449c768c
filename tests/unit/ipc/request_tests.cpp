/*
 * Pins the request format from both sides: which bodies the reader takes, the exact reason it
 * gives for refusing one, and the exact text the writer produces. The last test joins the two by
 * writing each operation and reading it back. Since a mistake shared by reader and writer would
 * survive that round trip, the literal texts in the other tests are what hold the format itself in
 * place.
 */
#include "ipc/request.h"

#include <gtest/gtest.h>

namespace vorlent::ipc {
namespace {

TEST(RequestReader, ReadsOrRefusesEachBody) {
    struct Case {
        std::string body;
        // An expected value is compared field by field with what was read, so a row also checks
        // defaults, such as the empty env of a run_engine body that has none.
        std::optional<IpcRequest> expected;  // none: unreadable
    };
    // Fields may come in any order, even op last, and unknown ones are skipped. Repeats depend on
    // the place: a repeated field of a request or of a keys entry is refused, but env is a map in
    // which the later value wins, so A ends as 2. Leaving env out is accepted, while an explicit
    // null is not. Empty lists and empty strings are readable; whether they make sense is not
    // decided here.
    const Case cases[] = {
        {R"({"op":"ping","x":1})", ops::Ping{}},
        {R"({"x":[1,2],"op":"status"})", ops::Status{}},
        {"{\"op\":\"status\"}\n", ops::Status{}},
        {" \t{\"op\":\"status\"}\r\n", ops::Status{}},
        {R"({"op":"run_engine","args":["clean"]})", ops::RunEngine{{"clean"}, {}}},
        {R"({"op":"run_engine","args":[]})", ops::RunEngine{{}, {}}},
        {R"({"op":"run_engine_stream","args":["scan_custom"],"env":{"A":"1","A":"2"}})",
         ops::RunEngineStream{{"scan_custom"}, {{"A", "2"}}}},
        {R"({"op":"remove_registry_keys","keys":[]})", ops::RemoveRegistryKeys{}},
        {R"({"keys":[{"subkey":"s","x":0,"hive":"HKLM"}],"op":"remove_registry_keys"})",
         ops::RemoveRegistryKeys{{{"HKLM", "s"}}}},
        {R"({"op":"set_launch_at_startup","enabled":false,"exe_path":"","user_name":""})",
         ops::SetLaunchAtStartup{false, "", ""}},
        {R"({"op":"start_win_service","name":"Spooler"})", ops::StartWinService{"Spooler"}},
        {"", std::nullopt},
        {R"({"op":"Ping"})", std::nullopt},
        {R"({"op":5})", std::nullopt},
        {R"({})", std::nullopt},
        {R"("ping")", std::nullopt},
        {R"({"op":"ping","op":"ping"})", std::nullopt},
        {R"({"op":"status"} x)", std::nullopt},
        {R"({"op":"run_engine","args":["clean"],"env":null})", std::nullopt},
        {R"({"op":"run_engine","args":["clean",1]})", std::nullopt},
        {R"({"op":"set_shell_ext_blocked","clsid":"{x}","blocked":1})", std::nullopt},
        {R"({"op":"remove_registry_keys","keys":[{"hive":"HKLM"}]})", std::nullopt},
        {R"({"op":"remove_registry_keys","keys":[{"hive":"HKLM","subkey":"a","hive":"HKCU"}]})", std::nullopt},
        {R"({"op":"disk_optimize","letter":"C","mode":"auto","letter":"D"})", std::nullopt},
        {R"({"op":"disk_optimize","letter":"C"})", std::nullopt},
        {R"({"op":"run_system_task","task_id":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        RequestRead read = deserialize_ipc_request(c.body);
        if (c.expected) {
            // The reason is printed on failure, and the test ends before the empty optional is
            // dereferenced below.
            ASSERT_TRUE(read.request.has_value()) << read.reason;
            EXPECT_EQ(*read.request, *c.expected);
        } else {
            EXPECT_FALSE(read.request.has_value());
            EXPECT_FALSE(read.reason.empty());
        }
    }
}

// The whole message is compared, so rewording a reason or changing the order of the operations in
// the unknown variant list fails here. A repeated op is reported as a duplicate even when its two
// values differ.
TEST(RequestReader, NamesTheFirstFault) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"op":"disk_optimize","letter":"C"})", "missing field `mode`"},
        {R"({"x":1})", "missing field `op`"},
        {R"({"op":"ping","op":"status"})", "duplicate field `op`"},
        {R"({"op":"run_system_task","task_id":"a","task_id":"b"})", "duplicate field `task_id`"},
        {R"({"op":"set_shell_ext_blocked","clsid":"{x}","blocked":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"op":"pong"})",
         "unknown variant `pong`, expected one of `ping`, `status`, `run_engine`, `run_engine_stream`, "
         "`cancel_engine`, `disk_optimize`, `create_restore_point`, `remove_registry_key`, `remove_registry_keys`, "
         "`start_win_service`, `stop_win_service`, `run_system_task`, `cancel_system_task`, "
         "`set_launch_at_startup`, `set_shell_ext_blocked`, `set_context_menu_verb`, `enable_pnp_device`, "
         "`remove_pnp_device`"},
    };
    for (const auto& [body, reason] : cases) EXPECT_EQ(deserialize_ipc_request(body).reason, reason) << body;
}

TEST(RequestReader, RefusesNestingDeeperThan127Levels) {
    // The outer object is the first level, so depth - 1 arrays go inside it: nested(3) gives x the
    // value [[]]. The depth must be at least 1. The arrays sit in a field that ping ignores, which
    // shows that the limit holds for skipped values too.
    auto nested = [](int depth) {
        return R"({"op":"ping","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(deserialize_ipc_request(nested(127)).request.has_value());
    EXPECT_FALSE(deserialize_ipc_request(nested(128)).request.has_value());
}

// op comes first, then the fields in a fixed order without spaces. An empty env is still written,
// as {}, although the reader does not need it.
TEST(RequestWriter, WritesCompactJsonInFieldOrder) {
    EXPECT_EQ(serialize_ipc_request(ops::RunSystemTask{"flush_dns"}), R"({"op":"run_system_task","task_id":"flush_dns"})");
    EXPECT_EQ(serialize_ipc_request(ops::Status{}), R"({"op":"status"})");
    EXPECT_EQ(serialize_ipc_request(ops::RunEngine{{"clean"}, {}}), R"({"op":"run_engine","args":["clean"],"env":{}})");
    EXPECT_EQ(serialize_ipc_request(ops::SetContextMenuVerb{"HKLM", "Drive\\shell\\x", true}),
              R"({"op":"set_context_menu_verb","hive":"HKLM","key_path":"Drive\\shell\\x","enabled":true})");
    // The two UTF-8 bytes of the accented letter pass through unescaped; only the quote and the
    // newline are escaped.
    EXPECT_EQ(serialize_ipc_request(ops::CreateRestorePoint{"Vorlent \xC3\xA9\"\n"}),
              "{\"op\":\"create_restore_point\",\"description\":\"Vorlent \xC3\xA9\\\"\\n\"}");
}

TEST(RequestWriter, EveryOperationReadsBackAsWritten) {
    const IpcRequest requests[] = {
        ops::Ping{}, ops::Status{}, ops::RunEngine{{"clean", "--x"}, {{"A", "b"}}},
        ops::RunEngineStream{{"scan_custom"}, {}}, ops::CancelEngine{}, ops::DiskOptimize{"C", "auto"},
        ops::CreateRestorePoint{"d"}, ops::RemoveRegistryKey{"HKLM", "k"},
        ops::RemoveRegistryKeys{{{"HKLM", "a"}, {"HKCU", "b"}}}, ops::StartWinService{"s"}, ops::StopWinService{"s"},
        ops::RunSystemTask{"t"}, ops::CancelSystemTask{}, ops::SetLaunchAtStartup{false, "", ""},
        ops::SetShellExtBlocked{"{c}", true}, ops::SetContextMenuVerb{"HKCU", "k", false},
        ops::EnablePnpDevice{"USB\\a\\b"}, ops::RemovePnpDevice{"USB\\a\\b"}};
    // Adding an operation without a sample in the array stops the build. Only the number is
    // checked, so each entry has to be a different operation for the test to cover them all.
    static_assert(std::size(requests) == operation_count);
    for (const auto& request : requests) {
        RequestRead read = deserialize_ipc_request(serialize_ipc_request(request));
        ASSERT_TRUE(read.request.has_value()) << read.reason;
        // Compares values and not only the kind of operation, so a field dropped or swapped on the
        // way shows when the sample gives it a distinct, non-default value.
        EXPECT_EQ(*read.request, request);
    }
}

}  // namespace
}  // namespace vorlent::ipc

// The system tasks' replies and progress record with their keys in the order the page reads them.

#include "key_order.h"
#include "performance/system_task_rules.h"
#include "performance/system_tasks.h"

#include <gtest/gtest.h>

namespace vorlent::performance {
namespace {

TEST(SystemTaskKeyOrder, RepliesOfTheCommandsKeepTheirRecordsInOrder) {
    testing::EventRecorder app;
    app.states().manage<SystemTaskState>(new_system_task_state());
    app::CommandTable table;
    register_system_task_commands(table);
    const auto tasks = testing::row_answer(table, app, "get_system_tasks");
    ASSERT_EQ(tasks.size(), 2u);
    testing::expect_key_orders({
        {"SystemTask", tasks[0], {"id", "titleKey", "descKey", "requiresAdmin", "estimatedMinutes"}},
        {"SystemTaskProgress", testing::row_answer(table, app, "get_system_task_progress"),
         {"taskId", "running", "logLine", "finished", "error", "percent", "cancelled"}},
        {"SystemTaskStart", to_json(SystemTaskStart{"flush_dns", "Task started"}), {"taskId", "success", "message", "log"}},
    });
}

}  // namespace
}  // namespace vorlent::performance

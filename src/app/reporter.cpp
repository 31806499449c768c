#include "app/reporter.h"

#include "app/app_handle.h"

#include <mutex>

namespace vorlent::app {

namespace report_detail {

struct Line {
    std::mutex mutex;
    AppHandle* app = nullptr;  // none once cut off
};

std::shared_ptr<Line> open_line(AppHandle& app) {
    auto line = std::make_shared<Line>();
    line->app = &app;
    return line;
}

}  // namespace report_detail

Reporter::Reporter(AppHandle& app) : line_(app.report_line()) {}

void Reporter::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    // Held while the handle runs the report: the cut waits for it.
    std::lock_guard lock(line_->mutex);
    if (line_->app) line_->app->emit(event, payload);
}

bool Reporter::connected() const {
    std::lock_guard lock(line_->mutex);
    return line_->app != nullptr;
}

void stop_worker_reports(AppHandle& app) {
    const auto& line = app.report_line();
    std::lock_guard lock(line->mutex);
    line->app = nullptr;
}

}  // namespace vorlent::app

#pragma once
// What a worker thread reports to the application through. A worker may run on after the call
// that started it, after the handle it was started for has gone (a test's) and after the
// program's exit event, so it never holds the handle itself: it holds a Reporter, which shares
// the handle's report line. Once the line is cut off (stop_worker_reports: an exit step of the
// program, the end of a test's handle, and at the latest the handle's own end), every report
// is dropped; the cut waits for a report under way, so after it no worker is inside the handle.

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

namespace vorlent::app {

class AppHandle;

namespace report_detail {
struct Line;
std::shared_ptr<Line> open_line(AppHandle& app);
}  // namespace report_detail

class Reporter {
public:
    explicit Reporter(AppHandle& app);

    // As AppHandle::emit while the line is open (its failures reach the caller); else nothing.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
    // False once the line is cut off: a worker that lives only to report ends then.
    bool connected() const;

private:
    std::shared_ptr<report_detail::Line> line_;
};

// Cuts off every Reporter made from `app`; reports after it are dropped. Waits for a report
// under way. Called more than once, the later calls change nothing.
void stop_worker_reports(AppHandle& app);

}  // namespace vorlent::app

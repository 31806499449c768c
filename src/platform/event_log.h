#pragma once
// Entries of the Windows event log (the Application log), where an administrator looks when a
// service did not start as it should, also when its own log could not be written.

#include <string_view>

namespace vorlent::platform {

enum class EventLogKind { Warning, Error };

// One entry under the event source `source`; false when the log cannot be written.
bool report_to_event_log(std::wstring_view source, EventLogKind kind, std::string_view text);

}  // namespace vorlent::platform

/*
 * Writes one entry per call: it registers the source, reports a single string and lets the
 * handle's destructor deregister the source on return.
 */
#include "platform/event_log.h"

#include "platform/handles.h"
#include "platform/text.h"

#include <string>

namespace vorlent::platform {

namespace {
using UniqueEventSource = UniqueHandleOf<NullableHandleTraits<HANDLE, &DeregisterEventSource>>;
}  // namespace

bool report_to_event_log(std::wstring_view source, EventLogKind kind, std::string_view text) {
    // The view need not end in a terminator, which the Windows call requires, hence the copy.
    const std::wstring name(source);
    const UniqueEventSource log(RegisterEventSourceW(nullptr, name.c_str()));
    if (!log) return false;
    const std::wstring wide = widen(text);
    LPCWSTR strings[] = {wide.c_str()};
    const WORD type = kind == EventLogKind::Error ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE;
    return ReportEventW(log.get(), type, 0, 1, nullptr, 1, 0, strings, nullptr) != FALSE;
}

}  // namespace vorlent::platform

#pragma once
// Notices of the platform layer for the program's log: what went wrong and was got over (a
// process start that Wine failed and that was tried again), which no caller reports because
// the operation succeeded in the end. The log belongs to a layer above this one, so the program
// hands over where the notices go once its log is open; until then, and in a program that
// does not, they go nowhere.

#include <string_view>

namespace vorlent::platform {

using NoticeSink = void (*)(std::string_view text);

// Sends every later notice to `sink` (none: nowhere). Returns the sink it replaces.
NoticeSink set_notice_sink(NoticeSink sink);

void notice(std::string_view text);

}  // namespace vorlent::platform

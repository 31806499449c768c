/*
 * Keeps one process-wide sink in an atomic pointer, so threads may swap it while others send
 * notices through it.
 */
#include "platform/notices.h"

#include <atomic>

namespace vorlent::platform {
namespace {

std::atomic<NoticeSink> installed_sink{nullptr};

}  // namespace

NoticeSink set_notice_sink(NoticeSink sink) { return installed_sink.exchange(sink); }

void notice(std::string_view text) {
    if (const NoticeSink sink = installed_sink.load()) sink(text);
}

}  // namespace vorlent::platform

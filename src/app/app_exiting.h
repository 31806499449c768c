#pragma once
// The process-wide exiting flag: raised once when the desktop program starts to exit and
// never lowered. Background waits (keeping the service running) give up when it is up.

#include <atomic>

namespace vorlent::app {

extern std::atomic<bool> app_exiting;

}  // namespace vorlent::app

/*
 * Defines the process-wide exit flag, which starts out lowered.
 */
#include "app/app_exiting.h"

namespace vorlent::app {

std::atomic<bool> app_exiting{false};

}  // namespace vorlent::app

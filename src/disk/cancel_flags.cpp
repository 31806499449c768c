/*
 * Defines the three scan cancel flags, each of which starts cleared.
 */
#include "disk/cancel_flags.h"

namespace vorlent::disk {

std::atomic<bool> directory_tree_cancel_flag{false};
std::atomic<bool> large_file_scan_cancel_flag{false};
std::atomic<bool> duplicate_scan_cancel_flag{false};

}  // namespace vorlent::disk

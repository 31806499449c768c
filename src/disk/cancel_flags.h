#pragma once
// The process-wide cancel flags of the three file scans. A cancel command sets its flag with
// one atomic exchange; each scan clears its flag when it starts and tests it as it walks.
// Scans of one kind running at the same time share their flag.

#include <atomic>

namespace vorlent::disk {

extern std::atomic<bool> directory_tree_cancel_flag;
extern std::atomic<bool> large_file_scan_cancel_flag;
extern std::atomic<bool> duplicate_scan_cancel_flag;

// The failure text of a scan stopped by its cancel flag.
inline constexpr const char* kScanCancelled = "SCAN_CANCELLED";

}  // namespace vorlent::disk

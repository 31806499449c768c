#pragma once
// Data-parallel loops of the disk tools: `count` items spread over threads sized to the
// machine. Each call owns its threads, so nested and concurrent scans never wait on each other.

#include <cstddef>
#include <functional>

namespace vorlent::disk {

std::size_t machine_parallelism();

// Runs item(i) for i in [0, count) and returns when all are done. Items are taken in index
// order by whichever thread is free, on at most `threads` threads (0: as many as the machine
// has cores). An exception in an item is rethrown here after the rest have finished.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t threads = 0);

}  // namespace vorlent::disk

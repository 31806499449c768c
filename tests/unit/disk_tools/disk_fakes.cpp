#include "disk_fakes.h"

#include <fstream>
#include <stdexcept>

namespace vorlent::disk::testing {

std::filesystem::path write_sized(const std::filesystem::path& path, std::uint64_t size, char fill) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(64 * 1024, fill);
    for (std::uint64_t left = size; left > 0;) {
        const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), chunk);
        left -= static_cast<std::uint64_t>(chunk);
    }
    if (!out) throw std::runtime_error("cannot write test file");
    return path;
}

}  // namespace vorlent::disk::testing

#pragma once
// AES-128 in counter mode on the processor's AES instructions: the fastest sound generator of
// bulk bytes a machine has (several GB/s per core), used for overwriting when the processor
// has the instructions. Block n of the stream is AES(key, nonce || n).

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlent::disk {

class AesCounterStream {
public:
    // Whether this processor has the AES instructions.
    static bool available();

    AesCounterStream(const std::array<std::uint8_t, 16>& key, std::uint64_t nonce);

    // The stream from 16-byte block `first_block` on, `length` bytes (a partial last block is
    // cut). Touches no state: threads may fill slices of one stream at once.
    void fill(std::uint64_t first_block, std::uint8_t* out, std::size_t length) const;

private:
    alignas(16) std::array<std::uint8_t, 11 * 16> round_keys_{};
    std::uint64_t nonce_ = 0;
};

}  // namespace vorlent::disk

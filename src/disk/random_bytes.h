#pragma once
// Unpredictable bytes in bulk for overwriting files: a keystream whose key and nonce come from
// the system's random generator. AES-128 in counter mode on the processor's AES instructions
// when it has them, else ChaCha20 (64-bit block counter), four blocks at a time. Far faster than
// asking the system for every block (measured under Wine on 8 cores, one thread: ChaCha20
// about 1 GB/s, BCryptGenRandom 0.27 GB/s, AES-CTR through BCrypt 0.09 GB/s; the AES
// instructions several times ChaCha20), and as unpredictable to anyone without the key.

#include "disk/aes_counter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorlent::disk {

class RandomBytes {
public:
    // Keyed from BCryptGenRandom; throws std::runtime_error when the system has no randomness.
    RandomBytes();
    // ChaCha20 with a fixed key and state words 12 to 15 (counter and nonce), for known-answer
    // checks.
    RandomBytes(const std::array<std::uint8_t, 32>& key, const std::array<std::uint32_t, 4>& counter_and_nonce);

    void fill(std::uint8_t* out, std::size_t length);

    // The same stream from 64-byte block `block` on: slices of one long run can be made on
    // several threads at once.
    RandomBytes at_block(std::uint64_t block) const;

    // Which generator this stream uses.
    bool uses_aes() const { return aes_.has_value(); }

private:
    void next_block();
    std::uint64_t counter() const;
    void set_counter(std::uint64_t block);

    std::optional<AesCounterStream> aes_;
    std::array<std::uint32_t, 16> state_{};  // ChaCha20's; words 12 and 13 count 64-byte blocks for both
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 64;
};

}  // namespace vorlent::disk

#pragma once
// Unpredictable bytes in bulk for overwriting files: a ChaCha20 keystream (64-bit block
// counter) whose key and nonce come from the system's random generator. Far faster than asking
// the system for every block, and as unpredictable to anyone without the key.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlent::disk {

class RandomBytes {
public:
    // Keyed from BCryptGenRandom; throws std::runtime_error when the system has no randomness.
    RandomBytes();
    // A fixed key and state words 12 to 15 (counter and nonce), for known-answer checks.
    RandomBytes(const std::array<std::uint8_t, 32>& key, const std::array<std::uint32_t, 4>& counter_and_nonce);

    void fill(std::uint8_t* out, std::size_t length);

    // The same stream from 64-byte block `block` on: slices of one long run can be made on
    // several threads at once.
    RandomBytes at_block(std::uint64_t block) const;

private:
    void next_block();

    std::array<std::uint32_t, 16> state_{};
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 64;
};

}  // namespace vorlent::disk

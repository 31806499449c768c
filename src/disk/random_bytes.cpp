#include "disk/random_bytes.h"

#include <windows.h>
#include <bcrypt.h>
#include <emmintrin.h>

#include <cstring>
#include <stdexcept>

namespace vorlent::disk {

namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b; d ^= a; d = rotl(d, 16);
    c += d; b ^= c; b = rotl(b, 12);
    a += b; d ^= a; d = rotl(d, 8);
    c += d; b ^= c; b = rotl(b, 7);
}

std::uint32_t load_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

template <int Bits>
__m128i rotl4(__m128i v) {
    return _mm_or_si128(_mm_slli_epi32(v, Bits), _mm_srli_epi32(v, 32 - Bits));
}

void quarter_round4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    a = _mm_add_epi32(a, b); d = rotl4<16>(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d); b = rotl4<12>(_mm_xor_si128(b, c));
    a = _mm_add_epi32(a, b); d = rotl4<8>(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d); b = rotl4<7>(_mm_xor_si128(b, c));
}

// Four consecutive blocks from `state` (its counter the first block's) into 256 bytes, each
// lane of the vectors one block: the same bytes as four calls of the one-block function, at
// a fraction of the cost. SSE2 is part of every x64 processor.
void four_blocks(const std::array<std::uint32_t, 16>& state, std::uint8_t* out) {
    __m128i x[16], start[16];
    for (int i = 0; i < 16; ++i) x[i] = _mm_set1_epi32(static_cast<int>(state[i]));
    const std::uint64_t counter = (static_cast<std::uint64_t>(state[13]) << 32) | state[12];
    std::uint32_t low[4], high[4];
    for (int lane = 0; lane < 4; ++lane) {
        low[lane] = static_cast<std::uint32_t>(counter + lane);
        high[lane] = static_cast<std::uint32_t>((counter + lane) >> 32);
    }
    x[12] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    x[13] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    for (int i = 0; i < 16; ++i) start[i] = x[i];
    for (int round = 0; round < 10; ++round) {
        quarter_round4(x[0], x[4], x[8], x[12]);
        quarter_round4(x[1], x[5], x[9], x[13]);
        quarter_round4(x[2], x[6], x[10], x[14]);
        quarter_round4(x[3], x[7], x[11], x[15]);
        quarter_round4(x[0], x[5], x[10], x[15]);
        quarter_round4(x[1], x[6], x[11], x[12]);
        quarter_round4(x[2], x[7], x[8], x[13]);
        quarter_round4(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], start[i]);
    // Lanes to blocks: words i..i+3 of the four blocks, a 4 x 4 transpose (x64 is little-endian,
    // so a stored word is the block function's byte order).
    for (int i = 0; i < 16; i += 4) {
        const __m128i ab_low = _mm_unpacklo_epi32(x[i], x[i + 1]), cd_low = _mm_unpacklo_epi32(x[i + 2], x[i + 3]);
        const __m128i ab_high = _mm_unpackhi_epi32(x[i], x[i + 1]), cd_high = _mm_unpackhi_epi32(x[i + 2], x[i + 3]);
        const __m128i blocks[4] = {_mm_unpacklo_epi64(ab_low, cd_low), _mm_unpackhi_epi64(ab_low, cd_low),
                                   _mm_unpacklo_epi64(ab_high, cd_high), _mm_unpackhi_epi64(ab_high, cd_high)};
        for (int block = 0; block < 4; ++block)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 * block + 4 * i), blocks[block]);
    }
}

}  // namespace

RandomBytes::RandomBytes(const std::array<std::uint8_t, 32>& key, const std::array<std::uint32_t, 4>& counter_and_nonce) {
    state_[0] = 0x61707865;  // "expand 32-byte k"
    state_[1] = 0x3320646e;
    state_[2] = 0x79622d32;
    state_[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i) state_[4 + i] = load_le(key.data() + 4 * i);
    for (int i = 0; i < 4; ++i) state_[12 + i] = counter_and_nonce[i];
}

RandomBytes::RandomBytes() {
    std::uint8_t seed[32 + 8];
    if (BCryptGenRandom(nullptr, seed, sizeof seed, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        throw std::runtime_error("the system random generator failed");
    std::array<std::uint8_t, 32> key;
    std::memcpy(key.data(), seed, 32);
    *this = RandomBytes(key, {0, 0, load_le(seed + 32), load_le(seed + 36)});
    if (AesCounterStream::available()) {
        std::array<std::uint8_t, 16> aes_key;
        std::memcpy(aes_key.data(), seed, 16);
        std::uint64_t nonce;
        std::memcpy(&nonce, seed + 32, sizeof nonce);
        aes_.emplace(aes_key, nonce);
        SecureZeroMemory(aes_key.data(), aes_key.size());
    }
    SecureZeroMemory(key.data(), key.size());
    SecureZeroMemory(seed, sizeof seed);
}

std::uint64_t RandomBytes::counter() const { return (static_cast<std::uint64_t>(state_[13]) << 32) | state_[12]; }

void RandomBytes::set_counter(std::uint64_t block) {
    state_[12] = static_cast<std::uint32_t>(block);
    state_[13] = static_cast<std::uint32_t>(block >> 32);
}

void RandomBytes::next_block() {
    used_ = 0;
    if (aes_) {
        aes_->fill(counter() * 4, block_.data(), block_.size());  // four AES blocks per 64 bytes
        set_counter(counter() + 1);
        return;
    }
    std::array<std::uint32_t, 16> x = state_;
    for (int round = 0; round < 10; ++round) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t v = x[i] + state_[i];
        block_[4 * i] = static_cast<std::uint8_t>(v);
        block_[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        block_[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        block_[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
    set_counter(counter() + 1);
}

RandomBytes RandomBytes::at_block(std::uint64_t block) const {
    RandomBytes copy = *this;
    copy.set_counter(block);
    copy.used_ = 64;
    return copy;
}

void RandomBytes::fill(std::uint8_t* out, std::size_t length) {
    while (length > 0) {
        // Whole blocks go straight to `out`.
        if (used_ == 64 && aes_ && length >= 64) {
            const std::size_t blocks = length / 64;
            aes_->fill(counter() * 4, out, blocks * 64);
            set_counter(counter() + blocks);
            out += blocks * 64;
            length -= blocks * 64;
            continue;
        }
        if (used_ == 64 && !aes_ && length >= 256) {
            four_blocks(state_, out);
            set_counter(counter() + 4);
            out += 256;
            length -= 256;
            continue;
        }
        if (used_ == 64) next_block();
        const std::size_t take = std::min<std::size_t>(length, 64 - used_);
        std::memcpy(out, block_.data() + used_, take);
        used_ += take;
        out += take;
        length -= take;
    }
}

}  // namespace vorlent::disk

/*
 * Expands a 16-byte key once in the constructor into eleven round keys, then turns block numbers
 * into stream bytes on demand. fill encrypts eight counter blocks per pass and copies out as many
 * bytes as are still wanted. Call available first: the constructor already runs AES instructions,
 * which fault on a processor without them.
 */
#include "disk/aes_counter.h"

#include <intrin.h>
#include <wmmintrin.h>

#include <cstring>

namespace vorlent::disk {

namespace {

template <int RoundConstant>
__m128i expand_round(__m128i key) {
    // The assist result holds the rotated, substituted last key word mixed with the round constant
    // in its top word; 0xff copies that word into all four lanes.
    __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, RoundConstant), 0xff);
    // Three shift-and-xor steps build running xors: words a, b, c, d become a, a^b, a^b^c,
    // a^b^c^d.
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

__m128i counter_block(std::uint64_t nonce, std::uint64_t block) {
    // The first argument is the high half, so the nonce fills bytes 0 to 7 and the block number
    // bytes 8 to 15, both little-endian.
    return _mm_set_epi64x(static_cast<long long>(block), static_cast<long long>(nonce));
}

}  // namespace

bool AesCounterStream::available() {
    int registers[4];
    __cpuid(registers, 1);
    return (registers[2] & (1 << 25)) != 0;  // ECX bit 25: AES
}

AesCounterStream::AesCounterStream(const std::array<std::uint8_t, 16>& key, std::uint64_t nonce) : nonce_(nonce) {
    __m128i round_keys[11];
    round_keys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
    round_keys[1] = expand_round<0x01>(round_keys[0]);
    round_keys[2] = expand_round<0x02>(round_keys[1]);
    round_keys[3] = expand_round<0x04>(round_keys[2]);
    round_keys[4] = expand_round<0x08>(round_keys[3]);
    round_keys[5] = expand_round<0x10>(round_keys[4]);
    round_keys[6] = expand_round<0x20>(round_keys[5]);
    round_keys[7] = expand_round<0x40>(round_keys[6]);
    round_keys[8] = expand_round<0x80>(round_keys[7]);
    round_keys[9] = expand_round<0x1b>(round_keys[8]);
    round_keys[10] = expand_round<0x36>(round_keys[9]);
    std::memcpy(round_keys_.data(), round_keys, sizeof round_keys);
}

void AesCounterStream::fill(std::uint64_t first_block, std::uint8_t* out, std::size_t length) const {
    __m128i keys[11];
    std::memcpy(keys, round_keys_.data(), sizeof keys);
    constexpr std::size_t kLanes = 8;  // independent blocks keep the AES unit busy
    std::uint64_t block = first_block;
    while (length > 0) {
        __m128i lanes[kLanes];
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            lanes[lane] = _mm_xor_si128(counter_block(nonce_, block + lane), keys[0]);
        for (int round = 1; round < 10; ++round)
            for (auto& lane : lanes) lane = _mm_aesenc_si128(lane, keys[round]);
        for (auto& lane : lanes) lane = _mm_aesenclast_si128(lane, keys[10]);
        // For a length of 20 all eight lanes are computed, 20 bytes are copied and the rest is
        // dropped.
        const std::size_t take = length < sizeof lanes ? length : sizeof lanes;
        if (take == sizeof lanes) {
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * lane), lanes[lane]);
        } else {
            std::memcpy(out, lanes, take);
        }
        out += take;
        length -= take;
        block += kLanes;
    }
}

}  // namespace vorlent::disk

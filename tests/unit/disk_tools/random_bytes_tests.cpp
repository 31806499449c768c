#include "disk/aes_counter.h"
#include "disk/random_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vorlent::disk {
namespace {

TEST(RandomBytes, MatchesTheChaCha20BlockFunction) {
    // The block function test vector: key 00..1f, block counter 1, nonce 00000009 0000004a 00000000.
    std::array<std::uint8_t, 32> key;
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    RandomBytes stream(key, {1, 0x09000000, 0x4a000000, 0});
    std::vector<std::uint8_t> out(16);
    stream.fill(out.data(), out.size());
    const std::vector<std::uint8_t> expected = {0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15,
                                                0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4};
    EXPECT_EQ(out, expected);
}

TEST(RandomBytes, PiecesJoinIntoOneStreamAndKeysDiffer) {
    std::array<std::uint8_t, 32> key{};
    RandomBytes whole(key, {0, 0, 0, 0}), pieces(key, {0, 0, 0, 0});
    std::vector<std::uint8_t> a(200), b(200);
    whole.fill(a.data(), a.size());
    pieces.fill(b.data(), 7);
    pieces.fill(b.data() + 7, 100);
    pieces.fill(b.data() + 107, 93);
    EXPECT_EQ(a, b);

    // A stream taken from block 2 on is the whole stream without its first 128 bytes.
    std::vector<std::uint8_t> tail(72);
    whole.at_block(2).fill(tail.data(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), a.begin() + 128));

    RandomBytes first, second;
    first.fill(a.data(), a.size());
    second.fill(b.data(), b.size());
    EXPECT_NE(a, b);
}

TEST(RandomBytes, LongRunsGiveTheBytesOfTheBlockFunction) {
    // Runs of 256 bytes and more are made four blocks at a time; small pieces one block at a
    // time. Both must give one stream, also where the counter's low word wraps.
    std::array<std::uint8_t, 32> key;
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(3 * i + 1);
    RandomBytes long_runs(key, {0xfffffffd, 0, 0x01020304, 0x05060708});
    RandomBytes small_pieces(key, {0xfffffffd, 0, 0x01020304, 0x05060708});
    std::vector<std::uint8_t> a(64 * 11 + 13), b(a.size());
    long_runs.fill(a.data(), 5);
    long_runs.fill(a.data() + 5, a.size() - 5);
    for (std::size_t at = 0; at < b.size(); at += 50) small_pieces.fill(b.data() + at, std::min<std::size_t>(50, b.size() - at));
    EXPECT_EQ(a, b);
}

TEST(AesCounterStream, MatchesTheCipherAndSlicesJoin) {
    if (!AesCounterStream::available()) GTEST_SKIP() << "this processor has no AES instructions";
    // The cipher's published example: key 00..0f, block 00112233..ff (here nonce then counter,
    // each little-endian) enciphers to 69c4e0d8...
    std::array<std::uint8_t, 16> key;
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
    const AesCounterStream stream(key, 0x7766554433221100ULL);
    std::vector<std::uint8_t> out(16);
    stream.fill(0xffeeddccbbaa9988ULL, out.data(), out.size());
    const std::vector<std::uint8_t> expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    EXPECT_EQ(out, expected);

    // A long run equals its slices, whatever their lengths.
    std::vector<std::uint8_t> whole(16 * 37 + 5), sliced(whole.size());
    stream.fill(3, whole.data(), whole.size());
    stream.fill(3, sliced.data(), 16 * 9);
    stream.fill(12, sliced.data() + 16 * 9, whole.size() - 16 * 9);
    EXPECT_EQ(whole, sliced);
}

TEST(RandomBytes, AStreamFromTheSystemJoinsFromAnyBlock) {
    // Whichever generator this processor gets, pieces and block offsets give one stream.
    const RandomBytes system;
    RandomBytes whole = system, pieces = system;
    std::vector<std::uint8_t> a(64 * 20 + 9), b(a.size());
    whole.fill(a.data(), a.size());
    pieces.fill(b.data(), 30);
    pieces.fill(b.data() + 30, 700);
    pieces.fill(b.data() + 730, b.size() - 730);
    EXPECT_EQ(a, b);
    std::vector<std::uint8_t> tail(64 * 3);
    system.at_block(5).fill(tail.data(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), a.begin() + 64 * 5));
}

}  // namespace
}  // namespace vorlent::disk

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

}  // namespace
}  // namespace vorlent::disk

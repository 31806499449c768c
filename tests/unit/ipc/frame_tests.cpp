/*
 * Checks the framing of pipe messages, a four-byte length followed by the body, without a pipe. A
 * stream over memory feeds read_frame and collects what write_frame_bytes puts out, in pieces of a
 * chosen size, so partial reads can be staged. The tests cover the size limit on both sides,
 * streams that stop mid-frame, frames back to back, and the same reading through ReadAheadStream.
 */
#include "ipc/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlent::ipc {
namespace {

// A byte stream over memory that hands out at most `chunk` bytes per call.
class MemoryStream : public ByteStream {
public:
    explicit MemoryStream(std::string input, std::size_t chunk = 7) : input_(std::move(input)), chunk_(chunk) {}
    // Returns 0 once the input is used up, which is how the reader learns of the end. read_pos_
    // never passes the input's size, so the subtraction cannot wrap.
    std::size_t read_some(char* buffer, std::size_t size) override {
        std::size_t n = std::min({size, chunk_, input_.size() - read_pos_});
        input_.copy(buffer, n, read_pos_);
        read_pos_ += n;
        return n;
    }
    std::size_t write_some(const char* buffer, std::size_t size) override {
        std::size_t n = std::min(size, chunk_);
        output.append(buffer, n);
        return n;
    }
    std::size_t consumed() const { return read_pos_; }
    std::string output;

private:
    std::string input_;
    std::size_t chunk_;
    std::size_t read_pos_ = 0;
};

// Lowest byte first: 10 becomes 0A 00 00 00, and 258 becomes 02 01 00 00. The zero bytes stay in
// the string because it is built from four chars, not from a C string.
std::string prefix(std::uint32_t length) {
    return {char(length & 0xFF), char((length >> 8) & 0xFF), char((length >> 16) & 0xFF), char(length >> 24)};
}

TEST(Frame, BodiesUpToTheLimitRoundTrip) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{max_frame_body}}) {
        SCOPED_TRACE(size);
        std::string body(size, 'x');
        MemoryStream out("", 65536);
        ASSERT_EQ(write_frame_bytes(out, body), FrameStatus::Ok);
        EXPECT_EQ(out.output.substr(0, 4), prefix(static_cast<std::uint32_t>(size)));
        MemoryStream in(out.output, 65536);
        FrameRead frame = read_frame(in);
        ASSERT_EQ(frame.status, FrameStatus::Ok);
        EXPECT_EQ(frame.body.size(), size);
    }
}

TEST(Frame, OneByteOverTheLimitIsRefusedBeforeAnyBodyByte) {
    MemoryStream in(prefix(max_frame_body + 1) + "body bytes that must stay unread");
    EXPECT_EQ(read_frame(in).status, FrameStatus::TooLarge);
    // Only the prefix was taken, although the stream would have given 7 bytes at once: the length
    // alone decides the refusal.
    EXPECT_EQ(in.consumed(), 4u);

    MemoryStream out("");
    EXPECT_EQ(write_frame_bytes(out, std::string(max_frame_body + 1, 'x')), FrameStatus::TooLarge);
    // The writer checks the size first, so not even a prefix goes out for a body that would never
    // follow.
    EXPECT_TRUE(out.output.empty());
}

TEST(Frame, TruncatedFramesEndTheStream) {
    // No bytes at all, two of the four prefix bytes, and five of ten promised body bytes. The
    // explicit length 2 keeps the zero byte in the second case.
    const std::string cases[] = {"", std::string("\x05\x00", 2), prefix(10) + "short"};
    for (const auto& bytes : cases) {
        MemoryStream in(bytes);
        EXPECT_EQ(read_frame(in).status, FrameStatus::EndOfStream);
    }
}

TEST(Frame, FramesFollowEachOtherDirectly) {
    // The second frame starts at byte 6, after 4 + 2. A reader that took more than its frame would
    // lose the start of the next one.
    MemoryStream in(prefix(2) + "{}" + prefix(4) + "null");
    EXPECT_EQ(read_frame(in).body, "{}");
    EXPECT_EQ(read_frame(in).body, "null");
    EXPECT_EQ(read_frame(in).status, FrameStatus::EndOfStream);
}

// The service reads a request through a read-ahead buffer: whatever way the bytes arrive, the
// frame read is the frame sent, bodies larger than the buffer included.
TEST(Frame, ReadAheadGivesTheSameFramesWhateverTheChunks) {
    // With the prefix, bodies of 4091 and 4092 make frames of 4095 and 4096 bytes.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4091}, std::size_t{4092}, std::size_t{4096},
                             std::size_t{10000}}) {
        std::string body(size, 'b');
        // A running alphabet, so that a piece lost, repeated or swapped shows up in the
        // comparison.
        for (std::size_t i = 0; i < size; ++i) body[i] = char('a' + i % 26);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{5000}, std::size_t{65536}}) {
            SCOPED_TRACE(testing::Message() << "body " << size << ", chunks of " << chunk);
            // The tail may be read ahead along with the frame, but must not end up in its body.
            MemoryStream in(prefix(static_cast<std::uint32_t>(size)) + body + "tail", chunk);
            ReadAheadStream ahead(in);
            FrameRead frame = read_frame(ahead);
            ASSERT_EQ(frame.status, FrameStatus::Ok);
            EXPECT_EQ(frame.body, body);
        }
    }
    MemoryStream truncated(prefix(10) + "short", 65536);
    ReadAheadStream ahead(truncated);
    EXPECT_EQ(read_frame(ahead).status, FrameStatus::EndOfStream);
}

}  // namespace
}  // namespace vorlent::ipc

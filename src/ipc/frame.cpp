/*
 * Turns a byte stream that moves data in pieces of its own size into whole frames and back. Two
 * loops repeat partial reads and writes until the asked size is done, and the frame functions put
 * the length prefix on top of them. ReadAheadStream can stand in between to save reads.
 */
#include "ipc/frame.h"

#include <cstring>

#include <algorithm>
#include <array>

namespace vorlent::ipc {

namespace {

// Growth step of the body buffer while bytes arrive.
constexpr std::size_t body_chunk = 64 * 1024;

bool read_exact(ByteStream& stream, char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        std::size_t got = stream.read_some(buffer + filled, size - filled);
        if (got == 0) return false;
        filled += got;
    }
    return true;
}

bool write_all(ByteStream& stream, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        std::size_t took = stream.write_some(data + written, size - written);
        if (took == 0) return false;
        written += took;
    }
    return true;
}

}  // namespace

std::size_t ReadAheadStream::read_some(char* buffer, std::size_t size) {
    if (start_ == end_) {
        // With nothing buffered, a read of 4,096 bytes or more goes straight to the inner stream
        // and saves the copy. A smaller one fills the buffer first.
        if (size >= ahead_.size()) return inner_.read_some(buffer, size);
        start_ = 0;
        end_ = inner_.read_some(ahead_.data(), ahead_.size());
    }
    const std::size_t given = std::min(size, end_ - start_);
    std::memcpy(buffer, ahead_.data() + start_, given);
    start_ += given;
    return given;
}

FrameRead read_frame(ByteStream& stream, std::uint32_t limit) {
    std::array<unsigned char, 4> prefix{};
    if (!read_exact(stream, reinterpret_cast<char*>(prefix.data()), prefix.size()))
        return {FrameStatus::EndOfStream, {}};
    // Built byte by byte, so the result does not depend on the machine's byte order: 02 01 00 00
    // is 258.
    std::uint32_t length = std::uint32_t(prefix[0]) | (std::uint32_t(prefix[1]) << 8) |
                           (std::uint32_t(prefix[2]) << 16) | (std::uint32_t(prefix[3]) << 24);
    if (length > limit) return {FrameStatus::TooLarge, {}};

    FrameRead frame;
    std::size_t filled = 0;
    while (filled < length) {
        // A body of 70,000 bytes is read as 65,536 and then 4,464. Length 0 skips the loop and
        // gives an empty Ok frame.
        std::size_t want = std::min<std::size_t>(length - filled, body_chunk);
        frame.body.resize(filled + want);
        if (!read_exact(stream, frame.body.data() + filled, want)) return {FrameStatus::EndOfStream, {}};
        filled += want;
    }
    return frame;
}

FrameStatus write_frame_bytes(ByteStream& stream, std::string_view body) {
    if (body.size() > max_frame_body) return FrameStatus::TooLarge;
    auto length = static_cast<std::uint32_t>(body.size());
    const std::array<char, 4> prefix{char(length & 0xFF), char((length >> 8) & 0xFF), char((length >> 16) & 0xFF),
                                     char((length >> 24) & 0xFF)};
    // A small frame goes out in one write: on a pipe each write wakes the reader once.
    if (body.size() <= body_chunk) {
        std::string whole(prefix.data(), prefix.size());
        whole.append(body);
        return write_all(stream, whole.data(), whole.size()) ? FrameStatus::Ok : FrameStatus::WroteNothing;
    }
    if (!write_all(stream, prefix.data(), prefix.size())) return FrameStatus::WroteNothing;
    // The length is already out, so after a failure here the stream is mid-frame and cannot carry
    // another.
    if (!write_all(stream, body.data(), body.size())) return FrameStatus::WroteNothing;
    return FrameStatus::Ok;
}

}  // namespace vorlent::ipc

#pragma once
// Frames on the service pipe: a 4-byte little-endian body length, then the body (one UTF-8
// JSON text). The same in both directions. Portable C++: the Windows pipe is reached through
// the small ByteStream interface, so the fuzzer and the tests feed memory instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlent::ipc {

// Largest body in either direction (2^24 bytes); one byte more is refused.
inline constexpr std::uint32_t max_frame_body = 16'777'216;

// Largest request the service reads. The largest valid request (an engine run naming every
// option of the catalogue, or a list of uninstall keys to remove) takes a few KiB; a frame
// announcing more is not read at all, so no client can make the service hold 16 MiB per
// connection. Replies (a streamed run's result) keep the general limit.
inline constexpr std::uint32_t max_request_body = 64 * 1024;

// One side of a connection. read_some returns 0 at the end of the stream; write_some may
// return 0 when the system took nothing. Failures throw StreamError with the OS code.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual std::size_t read_some(char* buffer, std::size_t size) = 0;
    virtual std::size_t write_some(const char* buffer, std::size_t size) = 0;
};

// Reads ahead of its caller in one go (a frame's length and a small body arrive together),
// so a small frame costs one read of the stream instead of two. For a stream that carries one
// frame and nothing after it: bytes read ahead stay in this object.
class ReadAheadStream : public ByteStream {
public:
    explicit ReadAheadStream(ByteStream& inner) : inner_(inner) {}
    std::size_t read_some(char* buffer, std::size_t size) override;
    std::size_t write_some(const char* buffer, std::size_t size) override { return inner_.write_some(buffer, size); }

private:
    ByteStream& inner_;
    std::array<char, 4096> ahead_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

class StreamError : public std::runtime_error {
public:
    explicit StreamError(std::uint32_t code) : std::runtime_error("pipe I/O failed"), code_(code) {}
    std::uint32_t code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

enum class FrameStatus {
    Ok,
    TooLarge,     // "payload too large": the body is neither read nor written
    EndOfStream,  // the stream ended before the frame was complete
    WroteNothing, // a write took 0 bytes
};

struct FrameRead {
    FrameStatus status = FrameStatus::Ok;
    std::string body;
};

// Reads one frame whose body is at most `limit` bytes. The length is tested before any room
// is made for the body, and the body buffer grows with the bytes that actually arrive, so a
// peer that announces a large body and sends nothing costs nothing. StreamError passes through.
FrameRead read_frame(ByteStream& stream, std::uint32_t limit = max_frame_body);

// Writes one frame: the length, then the body, continuing partial writes. Nothing at all is
// written when the body is too large. StreamError passes through.
FrameStatus write_frame_bytes(ByteStream& stream, std::string_view body);

}  // namespace vorlent::ipc

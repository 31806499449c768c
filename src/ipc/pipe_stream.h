#pragma once
// Pipe handles as the byte stream the frame reader and writer work on: a synchronous one
// (the client) and an overlapped one whose every transfer ends by a deadline (the service,
// where the peer is any local user and must not hold a connection's thread forever).

#include "ipc/frame.h"
#include "platform/handles.h"

#include <windows.h>

#include <chrono>

namespace vorlent::ipc {

class PipeStream : public ByteStream {
public:
    enum class BrokenPipe {
        IsEnd,    // the client: a server that hung up after its reply has simply finished
        IsError,  // the server: a client that vanishes mid-request is a failure
    };

    PipeStream(HANDLE pipe, BrokenPipe broken_pipe) : pipe_(pipe), broken_pipe_(broken_pipe) {}

    std::size_t read_some(char* buffer, std::size_t size) override;
    std::size_t write_some(const char* buffer, std::size_t size) override;

private:
    HANDLE pipe_;
    BrokenPipe broken_pipe_;
};

// An overlapped pipe handle (FILE_FLAG_OVERLAPPED). Each read or write that is still pending
// at the deadline is cancelled and fails with ERROR_TIMEOUT; a vanished peer is an error.
class OverlappedPipeStream : public ByteStream {
public:
    using Clock = std::chrono::steady_clock;

    explicit OverlappedPipeStream(HANDLE pipe);
    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
    // The stream's event, free for other overlapped calls on the pipe between transfers.
    HANDLE event() const { return event_.get(); }

    std::size_t read_some(char* buffer, std::size_t size) override;
    std::size_t write_some(const char* buffer, std::size_t size) override;

    // Waits until the peer closes its end (or sends anything more), at most until the
    // deadline: the moment a reply has been read whole. True when the peer closed.
    bool wait_for_peer_close();

private:
    OVERLAPPED* begin();  // a fresh OVERLAPPED on the stream's event
    std::size_t finish(BOOL started, DWORD transferred);
    HANDLE pipe_;
    platform::UniqueHandle event_;
    OVERLAPPED overlapped_{};
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace vorlent::ipc

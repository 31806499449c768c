#pragma once
// A synchronous pipe handle as the byte stream the frame reader and writer work on.

#include "ipc/frame.h"

#include <windows.h>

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

}  // namespace vorlent::ipc

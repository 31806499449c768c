/*
 * Turns ReadFile and WriteFile on a pipe handle into partial transfers that return the number of
 * bytes moved and throw StreamError on failure. PipeStream blocks inside the system call.
 * OverlappedPipeStream starts a transfer on the OVERLAPPED that begin() resets and has finish()
 * wait for it until the deadline, so a stream carries one transfer at a time.
 */
#include "ipc/pipe_stream.h"

#include <algorithm>

namespace vorlent::ipc {

namespace {
// One ReadFile or WriteFile moves at most this much; callers loop.
constexpr std::size_t kLargestTransfer = 1u << 20;
}  // namespace

std::size_t PipeStream::read_some(char* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, kLargestTransfer));
    if (!ReadFile(pipe_, buffer, want, &got, nullptr)) {
        const DWORD code = GetLastError();
        // For IsEnd the result 0 means end of stream; for IsError the same two codes are thrown.
        if (broken_pipe_ == BrokenPipe::IsEnd && (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED))
            return 0;
        throw StreamError(code);
    }
    return got;
}

std::size_t PipeStream::write_some(const char* buffer, std::size_t size) {
    DWORD took = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, kLargestTransfer));
    if (!WriteFile(pipe_, buffer, want, &took, nullptr)) throw StreamError(GetLastError());
    return took;
}

// The event is manual-reset: it stays signalled after a wait, until begin() resets it for the next
// transfer.
OverlappedPipeStream::OverlappedPipeStream(HANDLE pipe)
    : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!event_) throw StreamError(GetLastError());
}

// Must directly follow the ReadFile or WriteFile call, because it reads that call's GetLastError.
std::size_t OverlappedPipeStream::finish(BOOL started, DWORD transferred) {
    if (started) {
        if (GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE)) return transferred;
        throw StreamError(GetLastError());
    }
    DWORD code = GetLastError();
    if (code != ERROR_IO_PENDING) throw StreamError(code);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    // A deadline already past gives 0, a mere check. The upper cap keeps a far deadline from
    // overflowing the DWORD or turning into INFINITE.
    const DWORD wait_ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF));
    const bool timed_out = WaitForSingleObject(event_.get(), wait_ms) != WAIT_OBJECT_0;
    // Cancelling is only a request. The kernel may use the buffer and overlapped_ until the
    // transfer ends, so the next call waits for that.
    if (timed_out) CancelIoEx(pipe_, &overlapped_);
    // After a cancel the transfer may still have finished first; its result decides.
    if (GetOverlappedResult(pipe_, &overlapped_, &transferred, TRUE)) return transferred;
    code = GetLastError();
    throw StreamError(code == ERROR_OPERATION_ABORTED && timed_out ? ERROR_TIMEOUT : code);
}

OVERLAPPED* OverlappedPipeStream::begin() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    ResetEvent(event_.get());
    return &overlapped_;
}

std::size_t OverlappedPipeStream::read_some(char* buffer, std::size_t size) {
    DWORD got = 0;
    const BOOL started = ReadFile(pipe_, buffer, static_cast<DWORD>(std::min(size, kLargestTransfer)), &got, begin());
    return finish(started, got);
}

std::size_t OverlappedPipeStream::write_some(const char* buffer, std::size_t size) {
    DWORD took = 0;
    const BOOL started = WriteFile(pipe_, buffer, static_cast<DWORD>(std::min(size, kLargestTransfer)), &took, begin());
    return finish(started, took);
}

// A timeout gives false, just as an arriving byte does.
bool OverlappedPipeStream::wait_for_peer_close() {
    char byte = 0;
    try {
        read_some(&byte, 1);
        return false;
    } catch (const StreamError& e) {
        return e.code() == ERROR_BROKEN_PIPE || e.code() == ERROR_PIPE_NOT_CONNECTED || e.code() == ERROR_NO_DATA;
    }
}

}  // namespace vorlent::ipc

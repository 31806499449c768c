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

}  // namespace vorlent::ipc

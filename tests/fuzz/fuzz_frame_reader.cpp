// Arbitrary bytes as the stream of one connection: frames are read until the stream ends.
#include "ipc/frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

class BytesStream : public vorlent::ipc::ByteStream {
public:
    explicit BytesStream(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read_some(char* buffer, std::size_t size) override {
        // Uneven pieces, as a pipe may deliver them.
        std::size_t n = std::min({size, bytes_.size(), std::size_t{1} + (bytes_.size() % 97)});
        std::copy_n(bytes_.data(), n, buffer);
        bytes_.remove_prefix(n);
        return n;
    }
    std::size_t write_some(const char*, std::size_t size) override { return size; }

private:
    std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlent::ipc;
    BytesStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
    while (true) {
        FrameRead frame = read_frame(stream);
        if (frame.status != FrameStatus::Ok) break;
        if (frame.body.size() > max_frame_body) std::abort();
    }
    return 0;
}

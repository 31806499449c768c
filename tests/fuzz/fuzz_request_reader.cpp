// Arbitrary bytes as a request body (and as a reply body): the readers either accept them
// or name a fault; an accepted request must survive writing and reading again unchanged.
#include "ipc/reply.h"
#include "ipc/request.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlent::ipc;
    std::string_view body(reinterpret_cast<const char*>(data), size);

    RequestRead read = deserialize_ipc_request(body);
    if (read.request) {
        RequestRead again = deserialize_ipc_request(serialize_ipc_request(*read.request));
        if (!again.request || !(*again.request == *read.request)) std::abort();
    } else if (read.reason.empty()) {
        std::abort();
    }

    ResponseRead reply = deserialize_ipc_response(body);
    if (!reply.response && reply.fault.empty()) std::abort();
    return 0;
}

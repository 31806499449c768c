// Every test program starts with its service pipe client pointed at a name of its own, where
// nothing listens. The product's service may be registered and running in the same prefix (the
// end-to-end suites install it while the unit suites run beside them), and a test that reached
// it would see another program's state: a test reaches a service only where it starts one
// (an in-process pipe server, a TestService), each under a name of its own as well.

#include "ipc/endpoint.h"

#include <windows.h>

#include <random>
#include <string>

namespace {

std::wstring unreached_service_name() {
    // The process id keeps the name apart from every program running now, the random part
    // from one that ran earlier under the same id (a service of its that is left over).
    std::random_device random;
    return L"VorlentServiceUnreached-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random());
}

struct IsolatedEndpoint {
    IsolatedEndpoint() {
        vorlent::ipc::ServiceEndpoint own;
        own.service_name = unreached_service_name();
        vorlent::ipc::set_current_endpoint(own);
    }
};

// Before main, so before any test and any static object of a suite that asks the service.
const IsolatedEndpoint isolated_endpoint;

}  // namespace

#include "ipc/client_token.h"

#include "platform/error_text.h"

namespace vorlent::ipc {

namespace {

// Ends the impersonation however the scope is left: a service thread that kept the client's
// identity would serve the next steps with the client's rights instead of its own.
class ImpersonationScope {
public:
    ImpersonationScope() = default;
    ImpersonationScope(const ImpersonationScope&) = delete;
    ImpersonationScope& operator=(const ImpersonationScope&) = delete;
    ~ImpersonationScope() { RevertToSelf(); }
};

}  // namespace

ClientContext identify_pipe_client(HANDLE pipe) {
    ClientContext client;
    if (!ImpersonateNamedPipeClient(pipe)) {
        client.failure = "cannot impersonate the client: " + platform::windows_error_text_from_win32(GetLastError());
        RevertToSelf();
        return client;
    }
    ImpersonationScope revert;
    // Opened as the service (OpenAsSelf): the thread's client identity only names the token.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, TRUE, client.token.put()))
        client.failure = "cannot open the client's token: " + platform::windows_error_text_from_win32(GetLastError());
    return client;
}

}  // namespace vorlent::ipc

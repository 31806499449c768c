#include "ipc/peer.h"

#include "ipc/endpoint.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/seams.h"
#include "platform/token_folders.h"

#include <winsvc.h>

#include <map>
#include <mutex>
#include <vector>

namespace vorlent::ipc {

using platform::UniqueHandle;
using platform::UniqueServiceHandle;

bool client_is_allowed(const ClientPeer& peer) {
    return peer.image_is_installed_desktop || peer.elevated;
}

bool server_is_allowed(const ServerPeer& peer) {
    if (peer.service_pid && *peer.service_pid == peer.pid) return true;
    if (peer.trusted_pid && *peer.trusted_pid == peer.pid) return true;
    return peer.elevated;
}

namespace {

bool token_is_elevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
}

bool process_token_is_elevated(HANDLE process) {
    UniqueHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) return false;
    return token_is_elevated(token.get());
}

}  // namespace

bool process_is_elevated(std::uint32_t pid) {
    if (auto forced = platform::seams::elevation_override()) return *forced;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    return process_token_is_elevated(process.get());
}

std::optional<std::uint32_t> running_service_pid(const std::wstring& service_name) {
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return std::nullopt;
    UniqueServiceHandle service(OpenServiceW(manager.get(), service_name.c_str(), SERVICE_QUERY_STATUS));
    if (!service) return std::nullopt;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
        return std::nullopt;
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return std::nullopt;
    return status.dwProcessId;
}

namespace {

std::optional<std::filesystem::path> process_image(HANDLE process) {
    std::vector<wchar_t> buffer(32768);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
    return std::filesystem::path(std::wstring(buffer.data(), size));
}

std::filesystem::path own_image() {
    std::vector<wchar_t> buffer(32768);
    DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::filesystem::path(std::wstring(buffer.data(), size));
}

bool same_full_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    auto full_a = std::filesystem::absolute(a, ec).lexically_normal().wstring();
    auto full_b = std::filesystem::absolute(b, ec).lexically_normal().wstring();
    return CompareStringOrdinal(full_a.c_str(), static_cast<int>(full_a.size()), full_b.c_str(),
                                static_cast<int>(full_b.size()), TRUE) == CSTR_EQUAL;
}

// Both caches below keep the process they describe open: Windows never gives a process id to
// another process while a handle to the first is open, so an id found in a cache still names
// the process that was checked. (Comparing creation times instead costs two more calls to the
// kernel per connection, which under Wine is a third of a round trip.)

// What the peer check learns of a client process cannot change while that process lives
// (its image, its token's elevation and user).
struct ClientFacts {
    bool image_is_installed_desktop = false;
    bool elevated = false;
    std::wstring user;
};
struct KnownClient {
    UniqueHandle process;
    ClientFacts facts;
};
constexpr std::size_t client_cache_size = 64;
std::mutex client_cache_lock;
std::map<std::uint32_t, KnownClient> client_cache;

std::optional<ClientFacts> cached_client_facts(std::uint32_t pid) {
    std::lock_guard lock(client_cache_lock);
    if (auto it = client_cache.find(pid); it != client_cache.end()) return it->second.facts;
    return std::nullopt;
}

ClientFacts client_facts(UniqueHandle process, std::uint32_t pid) {
    ClientFacts facts;
    if (auto image = process_image(process.get()))
        facts.image_is_installed_desktop = same_full_path(*image, installed_desktop_exe());
    UniqueHandle token;
    if (OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) {
        facts.elevated = token_is_elevated(token.get());
        try {
            facts.user = platform::token_user_sid(token.get());
        } catch (const platform::OsError&) {
            // Left empty: the server refuses a client whose user it cannot tell.
        }
    }
    std::lock_guard lock(client_cache_lock);
    // Exited clients are not tracked one by one: the whole cache starts over when full.
    if (client_cache.size() >= client_cache_size) client_cache.clear();
    client_cache[pid] = KnownClient{std::move(process), facts};
    return facts;
}

// The service process last confirmed by the SCM. Asking the SCM costs a round trip to the
// service manager on every connection otherwise.
struct ConfirmedService {
    std::wstring name;
    std::uint32_t pid = 0;
    UniqueHandle process;
};
std::mutex confirmed_lock;
std::optional<ConfirmedService> confirmed;

std::optional<std::uint32_t> confirmed_service_pid(const std::wstring& service_name, std::uint32_t server_pid) {
    {
        std::lock_guard lock(confirmed_lock);
        if (confirmed && confirmed->name == service_name && confirmed->pid == server_pid) return server_pid;
    }
    // Opened before the SCM is asked: if the SCM then names this id, the handle is the
    // service's (the id could not have passed to another process while it was open).
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
    auto service_pid = running_service_pid(service_name);
    if (service_pid && *service_pid == server_pid && process &&
        WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        std::lock_guard lock(confirmed_lock);
        confirmed = ConfirmedService{service_name, server_pid, std::move(process)};
    }
    return service_pid;
}

}  // namespace

std::filesystem::path installed_desktop_exe() { return own_image().parent_path() / L"vorlent.exe"; }

ClientPeer describe_client(HANDLE pipe) {
    ClientPeer peer;
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid)) return peer;
    peer.pid = pid;
    std::optional<ClientFacts> facts = cached_client_facts(pid);
    if (!facts) {
        UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!process) return peer;
        facts = client_facts(std::move(process), pid);
    }
    peer.image_is_installed_desktop = facts->image_is_installed_desktop;
    auto forced = platform::seams::elevation_override();
    peer.elevated = forced ? *forced : facts->elevated;
    auto user = platform::seams::client_user_override(pid);
    peer.user = user ? *user : facts->user;
    return peer;
}

std::optional<ServerPeer> describe_server(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) return std::nullopt;
    ServiceEndpoint endpoint = current_endpoint();
    ServerPeer peer;
    peer.pid = pid;
    peer.trusted_pid = endpoint.trusted_server_pid;
    if (peer.trusted_pid && *peer.trusted_pid == pid) return peer;
    // Asked only when needed: inside the service's own stop control the SCM is busy with
    // that control and would not answer.
    peer.service_pid = confirmed_service_pid(endpoint.service_name, pid);
    if (!(peer.service_pid && *peer.service_pid == pid)) peer.elevated = process_is_elevated(pid);
    return peer;
}

}  // namespace vorlent::ipc

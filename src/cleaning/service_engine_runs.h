#pragma once
// Engine runs the privileged service performs for the desktop program, independent of the
// pipe: a streamed run forwards each progress and item line through an event sink at once
// (the client batches), and the outcome maps onto the service's reply kinds.

#include "cleaning/engine_runner.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::cleaning {

// What a folder of the user's may be for the service, which deletes as SYSTEM what lies in
// it: the user can point TEMP and the known folders anywhere (they live in keys the user
// writes), so each one must resolve (links followed) inside the user's own profile as the
// system records it, and never into Windows, the program folders, ProgramData or another
// profile. All paths in their final form.
struct UserRootRules {
    std::wstring profile;
    std::vector<std::wstring> protected_folders;  // Windows, Program Files (both), ProgramData
    std::vector<std::wstring> other_profiles;
};
// Why the resolved folder may not be used; nullopt when it may.
std::optional<std::string> user_root_refusal(const std::wstring& resolved, const UserRootRules& rules);
// The rules of this machine for the user whose profile the system records as `profile`.
UserRootRules user_root_rules(const std::wstring& user_sid, const std::filesystem::path& profile);

// The user's folders under the engine's VORLENT_USER_* names, each one only when it passes
// the rules (in its resolved form); the others are named in `refusals` ("NAME: path: why").
// A network path is refused before anything touches it (SYSTEM would sign in to that host).
struct ConfinedUserEnv {
    std::map<std::string, std::string> env;
    std::vector<std::string> refusals;
};
ConfinedUserEnv confine_user_folders(const std::map<std::string, std::string>& folders, const UserRootRules& rules);

// The user folders of the token's user, confined as above; the profile is the one the system
// records for the token's user. Throws EngineRunError when the folders cannot be had.
ConfinedUserEnv token_user_env(HANDLE token);

// Adds the refusals to a result's `errors` (made when missing), so the user sees what was
// skipped.
void report_refusals(nlohmann::ordered_json& result, const std::vector<std::string>& refusals);

// The user-folder variables the engine gets for a client: those of its token. What the client
// sent is never used; the user-folder names it sent with another value are put in `ignored`
// (for the log), every other name it sent is dropped.
EnvironmentPairs engine_env_for_client(const std::map<std::string, std::string>& sent,
                                       const std::map<std::string, std::string>& from_token,
                                       std::vector<std::string>& ignored);

// {"bytes_cleaned":0,"error":M,"errors":[M],"ok":false}
nlohmann::ordered_json failed_clean_result(const std::string& message);

// Sends one event ("progress" or "item") with its data; false once the receiver is gone.
using EngineEventSink = std::function<bool(const std::string& event, const nlohmann::ordered_json& data)>;

// Engine runs the service makes at once for one user (all its processes together): a scan or
// clean of the page beside a scheduled clean. Each run is a process that walks the disk as
// SYSTEM; a user asking for more is refused, so that no user's runs starve the others'.
inline constexpr int engine_runs_per_user = 2;

// The refusal of a run beyond the user's limit.
std::string engine_runs_limit_text();

// The service's engine runs: each has its own engine slot, owned by the client process that
// asked for it. One client's cancel (or newer run) never ends another client's run: a user's
// clean is not cut off by the scheduled clean of another session, nor the reverse.
class ServiceEngineRuns {
public:
    explicit ServiceEngineRuns(int per_user = engine_runs_per_user) : per_user_(per_user) {}
    // A slot for a new run of `owner_pid`, running as `user`; it stays listed until the run
    // ends. Null when that user's runs are at the limit.
    std::shared_ptr<SidecarState> begin(std::uint32_t owner_pid, const std::wstring& user);
    void end(const std::shared_ptr<SidecarState>& slot);
    // Kills the engines of `owner_pid`'s runs; true when one was running.
    bool cancel(std::uint32_t owner_pid);
    void cancel_all();

private:
    struct Run {
        std::uint32_t owner_pid;
        std::wstring user;
        std::shared_ptr<SidecarState> slot;
    };
    const int per_user_;
    std::mutex lock_;
    std::vector<Run> runs_;
};
ServiceEngineRuns& service_engine_runs();

// The streamed run itself, its child kept in `slot`: the engine's result line, or throws
// EngineRunError.
std::string run_engine_streaming(const std::vector<std::string>& args, const EnvironmentPairs& env,
                                 const EngineEventSink& send_event, SidecarState& slot);

struct ServiceEngineReply {
    std::optional<nlohmann::ordered_json> ok_data;  // an ok reply with this data …
    std::string error_code;                 // … or an error reply
    std::string error_message;
};

// A streamed run's final reply (after the service's own argument checks), with the engine's
// user-folder variables already decided.
ServiceEngineReply serve_engine_stream(const std::vector<std::string>& args, const EnvironmentPairs& engine_env,
                                       const EngineEventSink& send_event, SidecarState& slot);
// The result text as reply data: parsed JSON, or {"raw": text}.
nlohmann::ordered_json result_reply_data(const std::string& text);


}  // namespace vorlent::cleaning

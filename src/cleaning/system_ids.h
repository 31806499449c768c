#pragma once
// Which option ids belong to the service (system ids), how a system clean is batched, and
// how the batches' results merge. Plain functions; the pipe runs them through a callback.

#include "cleaning/engine_runner.h"
#include "engine/catalog.h"

#include <filesystem>
#include <optional>

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vorlent::cleaning {

bool is_system_cleaner_id(const std::string& id);

struct IdSplit {
    std::vector<std::string> system;
    std::vector<std::string> user;
};
IdSplit split_system_cleaner_ids(std::vector<std::string> ids);

struct CleanBatchSplit {
    std::vector<std::string> grouped;
    std::vector<std::string> alone;  // system.tmp, system.updates, system.user_caches, system.memory_dump
};
CleanBatchSplit split_system_clean_batches(std::vector<std::string> ids);
// The grouped ids as one batch (when any), then one batch per batch-alone id.
std::vector<std::vector<std::string>> system_clean_batches(std::vector<std::string> ids);

// What a standard user's clean of these ids leaves for an administrator: one line per option
// with folders under Windows, ProgramData or the program folders, "Left for an administrator:
// {cleaner} - {option}: {folder}, …", in the order given. `machine_folder` gives a machine
// base's folder (none: the base's name stands in).
std::vector<std::string> left_for_administrator(
    const std::vector<std::string>& ids, const std::function<std::optional<std::filesystem::path>(engine::Base)>& machine_folder);
inline constexpr std::string_view left_for_administrator_prefix = "Left for an administrator: ";

// The desktop user's folders for an engine run in the service, from `get` (name → value).
std::map<std::string, std::string> forward_user_env(const std::function<std::optional<std::string>(const char*)>& get);

// One batch's outcome: its failure text, or the result text it returned.
struct BatchFailure {
    std::string text;
};
using BatchOutcome = std::variant<BatchFailure, std::string>;
// The merged clean result text: {"bytes_cleaned":N,"error":"","errors":[…],"ok":true}.
std::string merge_system_clean_batches(const std::vector<BatchOutcome>& outcomes);

// Runs every batch through `stream` ("clean" and the batch's ids → result text, or throws
// EngineRunError) and merges; a failed batch never stops the next.
std::string clean_system_items(const std::vector<std::string>& system_ids,
                               const std::function<std::string(const std::vector<std::string>& args)>& stream);

// An item or progress event frame's data as the page's payloads.
ScanItemPayload item_from_event_data(const nlohmann::ordered_json& data);
EngineProgress progress_from_event_data(const nlohmann::ordered_json& data);

}  // namespace vorlent::cleaning

#pragma once
// A System Restore point made from the process this runs in (the elevated desktop program,
// or the service for its `create_restore_point` request). The description never becomes
// part of the script: a fixed script reads it from an environment variable, so no quote,
// typographic quote or "$(...)" in it can change what PowerShell runs.

#include "ipc/service_operations.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::performance {

// The fixed script and its environment variable.
inline constexpr std::string_view restore_point_description_variable = "VORLENT_RESTORE_POINT_DESCRIPTION";
std::string restore_point_script();
std::vector<std::wstring> restore_point_arguments();

// nullopt for success, else the failure text, from PowerShell's exit code and output
// (already decoded).
std::optional<std::string> judge_restore_point_run(std::uint32_t exit_code, const std::string& stdout_text,
                                                   const std::string& stderr_text);

// Runs Windows PowerShell (System32 path) with the fixed script; nullopt on success.
std::optional<std::string> create_restore_point_local(const std::string& description);

// The restore point by the elevation rule: made here when this process is elevated, else
// asked of the service. nullopt on success, else the failure text.
std::optional<std::string> request_restore_point(const std::string& description);

// The service's `create_restore_point` slot.
void register_restore_point_service_operations(ipc::ServiceOperations& operations);

}  // namespace vorlent::performance

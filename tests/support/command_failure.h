#pragma once
// The text a command body rejects with, for tests that check failure texts exactly.

#include "app/command_table.h"

#include <functional>
#include <string>

namespace vorlent::testing {

// What `call` throws as CommandFailure, or "(no failure)" when it succeeds.
inline std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const app::CommandFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

}  // namespace vorlent::testing

#pragma once
// The engine program's command line: sub-command, operands, then "--debug-log <path>".
// Output is JSON lines through `emit`: progress and item lines, then one final record.

#include "engine/file_walk.h"
#include "engine/junk.h"

#include <functional>
#include <string>
#include <vector>

namespace vorlent::engine {

using LineSink = std::function<void(const std::string& line)>;

struct EngineContext {
    EngineFolders folders;
    DirectoryLister* lister = nullptr;
    LineSink emit;
    std::function<void(const std::string&)> log;  // debug log; may be empty
};

// Runs one engine invocation (arguments without the program name); returns the exit code.
int run_engine_cli(std::vector<std::string> args, EngineContext& context);

// Splits off the trailing "--debug-log <path>"; returns the path (empty when absent).
std::string take_debug_log(std::vector<std::string>& args);

}  // namespace vorlent::engine

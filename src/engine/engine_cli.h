#pragma once
// The engine program's command line: sub-command, operands, then "--debug-log <path>".
// Output is JSON lines through `emit`: progress and item lines, then one final record.

#include "engine/catalog.h"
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

// The programs among `running` (exe names, lower case) that hold files of these options, one
// entry (option key, program name) per program, in option order.
std::vector<std::pair<std::string, std::string>> running_programs(const std::vector<OptionRef>& options,
                                                                  const std::vector<std::wstring>& running);

// Splits off the trailing "--debug-log <path>"; returns the path (empty when absent).
std::string take_debug_log(std::vector<std::string>& args);

}  // namespace vorlent::engine

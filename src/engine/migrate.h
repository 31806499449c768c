#pragma once
// Moving user folders to another drive: copy everything (never through a link), then
// delete the originals. A kill at any moment leaves every file at least in one place.

#include <string>
#include <vector>

namespace vorlent::engine {

struct EngineContext;

bool looks_like_path(const std::string& argument);
// `args`: source, destination, source, destination … Emits progress and the final record.
int run_migration(const std::vector<std::string>& args, EngineContext& context);

}  // namespace vorlent::engine

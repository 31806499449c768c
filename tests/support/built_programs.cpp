/*
 * Turns the configured directory names into paths this prefix's drives can name, derives the
 * engine's location from the build tree, and keeps a copy of that engine in the running
 * executable's folder for one object's lifetime.
 */
#include "built_programs.h"

#include "host_links.h"
#include "platform/error_text.h"
#include "platform/text.h"

#include <windows.h>

#include <string>

namespace vorlent::testing {

std::filesystem::path build_tree() { return windows_path(platform::path_from_utf8(VORLENT_BUILD_DIR)); }

std::filesystem::path source_tree() { return windows_path(platform::path_from_utf8(VORLENT_SOURCE_DIR)); }

std::filesystem::path built_engine() { return build_tree() / "engine" / "vorlent-engine.exe"; }

// A failed copy throws, and the destructor does not run for an object whose constructor threw.
EngineBesideTestProgram::EngineBesideTestProgram() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    placed_ = std::filesystem::path(exe).parent_path() / "vorlent-engine.exe";
    // CopyFileW rather than std::filesystem::copy_file: MinGW's library refuses to overwrite.
    if (!CopyFileW(built_engine().c_str(), placed_.c_str(), FALSE))
        platform::throw_last_io_error("cannot place the engine beside the test program");
}

EngineBesideTestProgram::~EngineBesideTestProgram() { DeleteFileW(placed_.c_str()); }

}  // namespace vorlent::testing

#pragma once
// The programs of this build, as test programs running under Wine see them.

#include <filesystem>

namespace vorlent::testing {

// The build tree and the source tree, as the test prefix's drives name them.
std::filesystem::path build_tree();
std::filesystem::path source_tree();
// build/engine/vorlent-engine.exe
std::filesystem::path built_engine();

// Places the built engine beside the running test program for as long as it lives: an
// elevated caller runs only the engine beside its own program.
class EngineBesideTestProgram {
public:
    EngineBesideTestProgram();
    ~EngineBesideTestProgram();
    EngineBesideTestProgram(const EngineBesideTestProgram&) = delete;
    EngineBesideTestProgram& operator=(const EngineBesideTestProgram&) = delete;

private:
    std::filesystem::path placed_;
};

}  // namespace vorlent::testing

// killed-launcher [--tree] <program>: starts the program through run_process and ends itself
// the moment the child exists, as a program killed in the middle of a launch ends (exit code 3).
// With --tree the child is run as one whose whole process tree is waited for.

#include "platform/process.h"
#include "test_seams.h"

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    const bool tree = argc == 3 && std::wstring(argv[1]) == L"--tree";
    if (argc != (tree ? 3 : 2)) return 2;
    vorlent::testing::ChildCreatedHook killed([] { TerminateProcess(GetCurrentProcess(), 3); });
    vorlent::platform::RunOptions options;
    options.wait_for_process_tree = tree;
    vorlent::platform::run_process(argv[argc - 1], {}, options);
    return 4;  // the child was never reported
}

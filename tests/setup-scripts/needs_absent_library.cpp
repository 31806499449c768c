// Needs a library that is not beside it, nor anywhere Wine's loader looks: Wine refuses its
// start before main, as it would a test program that a library went missing from. The harness's
// check that such a start says what happened, in the test's output.
#include <cstdio>

extern "C" __declspec(dllimport) int absent_library_answer();

int main() {
    std::puts("needs_absent_library: started");
    return absent_library_answer();
}

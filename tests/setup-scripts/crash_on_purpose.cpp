// Crashes at once, as a test program whose worker calls through a pointer to something gone
// does: the harness's check that such a crash ends the program within seconds, in the log.
#include <cstdio>

int main() {
    std::puts("crash_on_purpose: calling through a null pointer");
    std::fflush(stdout);
    void (*volatile gone)() = nullptr;
    gone();
    return 0;
}

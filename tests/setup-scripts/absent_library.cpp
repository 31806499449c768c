// A library that the build puts where no program looks for it (see needs_absent_library.cpp).
extern "C" __declspec(dllexport) int absent_library_answer() { return 0; }

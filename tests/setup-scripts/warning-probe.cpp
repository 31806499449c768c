// Compiled only by the setup test of the tests' build (never built with the programs): its one
// warning, a variable never used, must fail the compile, as any warning in the project's own
// code fails the build that scripts/test makes.
int vorlent_warning_probe() {
    int never_used = 0;
    return 0;
}

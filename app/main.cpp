// The jov program: command-line entry. Batch mode and the desktop program hang off this.
#include <cstdio>

namespace {

const char kUsage[] = "Usage: JOVx.EXE /DA INPUT.JOV [OUTPUT.LOG]";

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    std::printf("%s\n", kUsage);
    return argc > 1 ? 1 : 0;
}

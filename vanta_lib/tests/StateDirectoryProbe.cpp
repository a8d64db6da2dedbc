// Prints the library's state directory as a fresh process sees it (the
// library fixes it on its first call, so each setting needs a new process).
#include <cstdio>

#include "vanta.h"

int main() {
    std::printf("%s\n", quVantaStateDirectory());
    return 0;
}

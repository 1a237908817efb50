// Adds each path of its command line to the recent list, once its standard input
// has closed.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "RecentList.h"

int main(int argc, char** argv) {
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    try {
        for (int i = 1; i < argc; ++i) {
            quorvel::AddRecentFirmware(argv[i]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

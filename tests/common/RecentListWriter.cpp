// Adds each path of its command line to the recent list, once its standard input
// has closed; stops at the first path that was not saved.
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
            const quorvel::RecentListUpdate update = quorvel::AddRecentFirmware(argv[i]);
            if (!update.Saved()) {
                std::fprintf(stderr, "%s\n", update.message.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

#include "TimeStamp.h"

#include <cstdio>
#include <ctime>

namespace quorvel {

std::string IsoTimeStamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto millis = duration_cast<milliseconds>(time - seconds).count();
    const std::time_t whole = system_clock::to_time_t(seconds);
    // The watch and the uploads' reports run on one thread.
    const std::tm* local = std::localtime(&whole);
    char date[24];
    char zone[8];
    if (local == nullptr || std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", local) == 0 ||
        std::strftime(zone, sizeof zone, "%z", local) != 5) {
        return {};
    }
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%s.%03d%.3s:%s", date, static_cast<int>(millis), zone,
                  zone + 3);
    return stamp;
}

}  // namespace quorvel

#include "BusClock.h"

#include <time.h>

namespace simbus {

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

BusClock::BusClock(Monotonic monotonic, bool held, int64_t busMs)
    : monotonic_(std::move(monotonic)), held_(held), ms_(held ? busMs : busMs - monotonic_()) {}

int64_t BusClock::NowMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_ ? ms_ : monotonic_() + ms_;
}

bool BusClock::Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void BusClock::Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_) {
        ms_ += monotonic_();
        held_ = true;
    }
}

void BusClock::Run() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) {
        ms_ -= monotonic_();
        held_ = false;
    }
}

bool BusClock::Advance(int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) {
        ms_ += ms;
    }
    return held_;
}

}  // namespace simbus

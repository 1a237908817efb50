#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace quorvel::test {

// Makes one call into a fake device library fail or raise; calls count from 1.
class CallFaults {
public:
    // The n-th call returns code.
    void FailCall(size_t n, uint32_t code) {
        failAt_ = n;
        failCode_ = code;
    }
    // The n-th call raises after it was recorded.
    void ThrowAtCall(size_t n) { throwAt_ = n; }

protected:
    // What the n-th call returns, or raises.
    uint32_t Outcome(size_t n) const {
        if (n == throwAt_) {
            throw std::runtime_error("library raised");
        }
        return n == failAt_ ? failCode_ : 0;
    }

private:
    size_t failAt_ = 0;
    uint32_t failCode_ = 0;
    size_t throwAt_ = 0;
};

}  // namespace quorvel::test

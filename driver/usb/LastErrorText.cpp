#include "LastErrorText.h"

#include <algorithm>
#include <array>

namespace kelvor {

namespace {

thread_local std::array<char, 512> text;
thread_local size_t length;

}  // namespace

void SetLastErrorText(std::string_view value) {
    length = std::min(value.size(), text.size() - 1);
    std::copy_n(value.begin(), length, text.begin());
}

std::string_view LastErrorText() {
    return {text.data(), length};
}

}  // namespace kelvor

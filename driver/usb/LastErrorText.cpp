#include "LastErrorText.h"

namespace kelvor {

std::string& LastErrorText() {
    thread_local std::string text;
    return text;
}

}  // namespace kelvor

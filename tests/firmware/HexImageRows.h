#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "FirmwareDownload.h"

namespace quorvel::test {

// An image the download accepts and the records it yields.
struct AcceptedImage {
    std::string name;
    std::string text;
    std::vector<FirmwareRecord> records;
};

// An image the download rejects, the line it blames and a part of the reason.
struct RejectedImage {
    std::string name;
    std::string text;
    unsigned line;
    std::string reason;
};

inline void PrintTo(const AcceptedImage& row, std::ostream* os) {
    *os << row.name;
}
inline void PrintTo(const RejectedImage& row, std::ostream* os) {
    *os << row.name;
}

const std::vector<AcceptedImage>& AcceptedImages();
const std::vector<RejectedImage>& RejectedImages();

}  // namespace quorvel::test

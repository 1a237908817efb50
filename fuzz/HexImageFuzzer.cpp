// Any text either converts into records that all lie in the board's RAM, or is
// rejected with a reason and no records.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Fx2Protocol.h"

#include "FirmwareDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<quorvel::FirmwareRecord> records;
    quorvel::HexProblem problem;
    if (quorvel::ConvertHexImage(text, records, &problem)) {
        for (const quorvel::FirmwareRecord& r : records) {
            if (!fx2::InRam(r.address, static_cast<uint32_t>(r.data.size()))) {
                __builtin_trap();
            }
        }
    } else if (!records.empty() || problem.reason.empty()) {
        __builtin_trap();
    }
    return 0;
}

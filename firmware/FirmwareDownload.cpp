#include "FirmwareDownload.h"

#include <fx2/Fx2Protocol.h>

#include "RamWrites.h"

namespace quorvel {

namespace {

// Records, then the release; stops at the first failure so that a partial image
// never starts.
uint32_t SendImage(const KelvorEntries& lib, uint32_t device,
                   const std::vector<FirmwareRecord>& records) {
    for (const FirmwareRecord& record : records) {
        if (const uint32_t rc = WriteRam(lib, device, record.address, record.data); rc != 0) {
            return rc;
        }
    }
    return SetReset(lib, device, false);
}

}  // namespace

uint32_t UploadFirmwareFile(const KelvorEntries& lib, uint32_t device,
                            const std::string& fileName) {
    try {
        std::vector<FirmwareRecord> records;
        if (!ConvertHexImage(ReadWholeFile(fileName), records)) {
            return KELVOR_ERROR_INVALID_DATA;
        }
        if (lib.GenericVendorWrite == nullptr || lib.KELVOR_CloseDevice == nullptr) {
            return KELVOR_ERROR_PROC_NOT_FOUND;
        }
        if (const uint32_t rc = SetReset(lib, device, true); rc != 0) {
            return rc;
        }
        const uint32_t rc = SendImage(lib, device, records);
        lib.KELVOR_CloseDevice(device);
        return rc;
    } catch (...) {
        // Left in reset and open: a library that raised is in no state to be trusted.
        return KELVOR_ERROR_INTERNAL_ERROR;
    }
}

}  // namespace quorvel

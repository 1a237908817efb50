#include "CheckedUpload.h"

#include <vector>

#include <fx2/Fx2Protocol.h>

#include "FirmwareDownload.h"
#include "RamWrites.h"
#include "RecordMerge.h"
#include "WrittenImage.h"

namespace quorvel {

namespace {

constexpr size_t kMaxReadBack = 4096;

// Compares one range with what the board sends back for it.
uint32_t ReadBack(const KelvorEntries& lib, uint32_t device, const FirmwareRecord& range,
                  VerifyMismatch* mismatch) {
    ByteString actual(range.data.size(), '\0');
    uint32_t received = static_cast<uint32_t>(actual.size());
    if (const uint32_t rc = lib.GenericVendorRead(device, fx2::REQ_RAM, range.address, 0, &received,
                                                  reinterpret_cast<uint8_t*>(actual.data()));
        rc != 0) {
        return rc;
    }
    for (size_t i = 0; i < range.data.size(); ++i) {
        if (i >= received || actual[i] != range.data[i]) {
            if (mismatch != nullptr) {
                mismatch->address = static_cast<uint16_t>(range.address + i);
                mismatch->expected = static_cast<uint8_t>(range.data[i]);
                mismatch->actual = i < received
                                       ? std::optional<uint8_t>(static_cast<uint8_t>(actual[i]))
                                       : std::nullopt;
            }
            return KELVOR_ERROR_VERIFY_MISMATCH;
        }
    }
    return 0;
}

// Requests, the read-back when asked for, then the release; stops at the first
// failure so that a partial or damaged image never starts.
uint32_t SendImage(const KelvorEntries& lib, uint32_t device,
                   const std::vector<FirmwareRecord>& requests, bool verify,
                   VerifyMismatch* mismatch) {
    for (const FirmwareRecord& request : requests) {
        if (const uint32_t rc = WriteRam(lib, device, request.address, request.data); rc != 0) {
            return rc;
        }
    }
    if (verify) {
        for (const FirmwareRecord& range : WrittenRanges(requests, kMaxReadBack)) {
            if (const uint32_t rc = ReadBack(lib, device, range, mismatch); rc != 0) {
                return rc;
            }
        }
    }
    return SetReset(lib, device, false);
}

}  // namespace

uint32_t UploadFirmwareFileChecked(const KelvorEntries& lib, uint32_t device,
                                   const std::string& fileName, const UploadOptions& options,
                                   VerifyMismatch* mismatch) {
    try {
        std::vector<FirmwareRecord> records;
        if (!ConvertHexImage(ReadWholeFile(fileName), records)) {
            return KELVOR_ERROR_INVALID_DATA;
        }
        if (lib.GenericVendorWrite == nullptr || lib.KELVOR_CloseDevice == nullptr ||
            (options.verify && lib.GenericVendorRead == nullptr)) {
            return KELVOR_ERROR_PROC_NOT_FOUND;
        }
        if (options.merge) {
            records = MergeAdjacentRecords(records);
        }
        if (const uint32_t rc = SetReset(lib, device, true); rc != 0) {
            return rc;
        }
        const uint32_t rc = SendImage(lib, device, records, options.verify, mismatch);
        lib.KELVOR_CloseDevice(device);
        return rc;
    } catch (...) {
        // Left in reset and open: a library that raised is in no state to be trusted.
        return KELVOR_ERROR_INTERNAL_ERROR;
    }
}

}  // namespace quorvel

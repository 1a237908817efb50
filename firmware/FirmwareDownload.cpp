#include "FirmwareDownload.h"

#include "Fx2Protocol.h"

#include "RamWrites.h"
#include "RecordMerge.h"
#include "WrittenImage.h"

namespace quorvel {

namespace {

// Compares one range with what the board sends back for it.
uint32_t ReadBack(const TKelvorBinding& lib, uint32_t device, const FirmwareRecord& range,
                  UploadOutcome& outcome) {
    ByteString actual(range.data.size(), '\0');
    size_t received = 0;
    if (const uint32_t rc =
            lib.VendorRead(device, RamSetup(range.address), AsWritableBytes(actual), &received);
        rc != 0) {
        return rc;
    }
    for (size_t i = 0; i < range.data.size(); ++i) {
        if (i >= received || actual[i] != range.data[i]) {
            outcome.mismatch = VerifyMismatch{
                static_cast<uint16_t>(range.address + i), static_cast<uint8_t>(range.data[i]),
                i < received ? std::optional<uint8_t>(static_cast<uint8_t>(actual[i]))
                             : std::nullopt};
            return KELVOR_ERROR_VERIFY_MISMATCH;
        }
    }
    return 0;
}

// Requests, the read-back when asked for, then the release; stops at the first
// failure so that a partial or damaged image never starts.
uint32_t SendImage(const TKelvorBinding& lib, uint32_t device,
                   const std::vector<FirmwareRecord>& requests, bool verify,
                   const UploadProgress& progress, UploadOutcome& outcome) {
    for (size_t sent = 0; sent < requests.size(); ++sent) {
        const FirmwareRecord& request = requests[sent];
        if (const uint32_t rc = WriteRam(lib, device, request.address, request.data); rc != 0) {
            return rc;
        }
        if (progress) {
            progress(sent + 1, requests.size());
        }
    }
    if (verify) {
        for (const FirmwareRecord& range : WrittenRanges(requests, kMaxTransfer)) {
            if (const uint32_t rc = ReadBack(lib, device, range, outcome); rc != 0) {
                return rc;
            }
        }
    }
    return SetReset(lib, device, false);
}

std::string MismatchText(const VerifyMismatch& mismatch) {
    return "first difference at " + Hex(mismatch.address, 4) + ": wrote " +
           Hex(mismatch.expected, 2) + ", read " +
           (mismatch.actual ? Hex(*mismatch.actual, 2) : std::string("nothing"));
}

}  // namespace

std::string UploadReason(const UploadOutcome& outcome) {
    if (outcome.code == 0) {
        return {};
    }
    if (outcome.hexProblem) {
        return HexProblemText(*outcome.hexProblem);
    }
    if (!outcome.fileError.empty()) {
        return outcome.fileError;
    }
    if (outcome.mismatch) {
        return "Verify: " + MismatchText(*outcome.mismatch);
    }
    return CodeAndText(outcome.code);
}

UploadOutcome LoadFirmwareImage(const std::string& fileName, std::vector<FirmwareRecord>& records) {
    UploadOutcome outcome;
    try {
        HexProblem problem;
        if (!ConvertHexImage(ReadWholeFile(fileName), records, &problem)) {
            outcome.code = KELVOR_ERROR_INVALID_DATA;
            outcome.hexProblem = problem;
        }
    } catch (const FileError& e) {
        outcome.code = e.Code();
        outcome.fileError = e.what();
    } catch (const std::bad_alloc&) {
        outcome.code = KELVOR_ERROR_NOT_ENOUGH_MEMORY;
        outcome.fileError = "Not enough memory to read \"" + fileName + "\"";
    }
    return outcome;
}

UploadOutcome SendFirmwareImage(const TKelvorBinding& lib, uint32_t device,
                                std::vector<FirmwareRecord> records, const UploadOptions& options,
                                const UploadProgress& progress) {
    UploadOutcome outcome;
    try {
        if (options.merge) {
            records = MergeAdjacentRecords(records);
        }
        outcome.code = SetReset(lib, device, true);
        if (outcome.code == 0) {
            outcome.code = SendImage(lib, device, records, options.verify, progress, outcome);
        }
        // Also after a refused reset, so that the board is never left held.
        if (outcome.code != 0 || !options.keepHeld) {
            lib.CloseDevice(device);
        }
    } catch (...) {
        // Left in reset and open: a library that raised is in no state to be trusted.
        outcome = UploadOutcome{KELVOR_ERROR_INTERNAL_ERROR, {}, {}, {}};
    }
    return outcome;
}

UploadOutcome UploadFirmware(const TKelvorBinding& lib, uint32_t device,
                             const std::string& fileName, const UploadOptions& options,
                             const UploadProgress& progress) {
    std::vector<FirmwareRecord> records;
    UploadOutcome loaded = LoadFirmwareImage(fileName, records);
    if (loaded.code != 0) {
        return loaded;
    }
    return SendFirmwareImage(lib, device, std::move(records), options, progress);
}

uint32_t UploadFirmwareFile(const TKelvorBinding& lib, uint32_t device,
                            const std::string& fileName) {
    return UploadFirmware(lib, device, fileName).code;
}

}  // namespace quorvel

#include "EepromLoader.h"

#include <algorithm>
#include <thread>

#include "EepromImage.h"

namespace quorvel {

extern const char kLoaderHex[];

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr uint8_t kMagic[4] = {'Q', 'V', 'L', 'D'};

std::string AnswerText(uint32_t code) {
    return code == 0 ? std::string("an answer that is not the loader's") : CodeAndText(code);
}

// Requests over [address, address + size) that each stay within one aligned
// block of `chunk` bytes.
template <typename Transfer>
LoaderStep InChunks(size_t address, size_t size, size_t chunk, size_t& done,
                    const EepromChunkProgress& progress, Transfer transfer) {
    done = 0;
    if (address + size > size_t{kMaxField} + 1) {
        return {KELVOR_ERROR_INVALID_PARAMETER, "the range runs past EEPROM address FFFF"};
    }
    while (done < size) {
        const size_t n = std::min(chunk - (address + done) % chunk, size - done);
        const VendorSetup setup{kLoaderEepromRequest, static_cast<uint32_t>(address + done), 0};
        if (const uint32_t code = transfer(setup, done, n); code != 0) {
            return {code, "at EEPROM address " + Hex(static_cast<uint32_t>(address + done), 4)};
        }
        done += n;
        if (progress) {
            progress(done, size);
        }
    }
    return {};
}

}  // namespace

std::optional<LoaderInfo> ReadLoaderInfo(std::span<const uint8_t> answer) {
    if (answer.size() != kLoaderIdentifyBytes || !std::equal(kMagic, kMagic + 4, answer.begin())) {
        return std::nullopt;
    }
    LoaderInfo info;
    info.version = answer[4];
    info.addressBytes = answer[5];
    info.i2cAddress = answer[6];
    info.pageBytes = answer[7];
    if (info.addressBytes > 2) {
        return std::nullopt;
    }
    info.eepromBytes = info.addressBytes == 1   ? 256
                       : info.addressBytes == 2 ? kDefaultEepromBytes
                                                : 0;
    return info;
}

const std::vector<FirmwareRecord>& LoaderRecords() {
    static const std::vector<FirmwareRecord> records = [] {
        std::vector<FirmwareRecord> converted;
        if (!ConvertHexImage(kLoaderHex, converted)) {
            throw Error("the built-in loader image does not convert");
        }
        return converted;
    }();
    return records;
}

LoaderStep LoadLoader(const TKelvorBinding& lib, uint32_t device) {
    UploadOptions options;
    options.merge = true;
    options.verify = true;
    options.keepHeld = true;
    const UploadOutcome outcome = SendFirmwareImage(lib, device, LoaderRecords(), options);
    if (outcome.code != 0) {
        // The reason says more than the code only for a verify difference.
        return {outcome.code, outcome.mismatch ? "Loading the loader: " + UploadReason(outcome)
                                               : "Loading the loader failed."};
    }
    return {};
}

LoaderStep WaitForLoader(const TKelvorBinding& lib, uint32_t device, std::chrono::milliseconds wait,
                         LoaderInfo& info) {
    const Clock::time_point deadline = Clock::now() + wait;
    uint32_t last = KELVOR_ERROR_DEVICE_NOT_CONNECTED;
    for (;;) {
        // A look at the bus first, for a library that finds a board back at a
        // new address only then; its answer may be from an earlier look.
        lib.Devices();
        uint8_t answer[kLoaderIdentifyBytes] = {};
        size_t received = 0;
        last = lib.VendorRead(device, VendorSetup{kLoaderIdentifyRequest, 0, 0}, answer, &received);
        if (last == KELVOR_ERROR_BUSY) {
            return {last,
                    "It got in while the loader started, before the loader answered; "
                    "nothing reached the EEPROM."};
        }
        if (last == 0) {
            if (std::optional<LoaderInfo> found =
                    ReadLoaderInfo(std::span<const uint8_t>(answer, received))) {
                info = *found;
                return {};
            }
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return {KELVOR_ERROR_NO_LOADER, "the board's last answer within " +
                                        std::to_string(wait.count()) + " ms: " + AnswerText(last)};
}

LoaderStep ReadEeprom(const TKelvorBinding& lib, uint32_t device, size_t address,
                      std::span<uint8_t> into, size_t& done, const EepromChunkProgress& progress) {
    return InChunks(address, into.size(), kEepromReadChunk, done, progress,
                    [&](const VendorSetup& setup, size_t offset, size_t n) {
                        size_t received = 0;
                        const uint32_t code =
                            lib.VendorRead(device, setup, into.subspan(offset, n), &received);
                        return code == 0 && received != n ? uint32_t{KELVOR_ERROR_IO_DEVICE} : code;
                    });
}

LoaderStep WriteEeprom(const TKelvorBinding& lib, uint32_t device, size_t address,
                       std::span<const uint8_t> bytes, size_t& done,
                       const EepromChunkProgress& progress) {
    return InChunks(address, bytes.size(), kEepromWriteChunk, done, progress,
                    [&](const VendorSetup& setup, size_t offset, size_t n) {
                        return lib.VendorWrite(device, setup, bytes.subspan(offset, n));
                    });
}

}  // namespace quorvel

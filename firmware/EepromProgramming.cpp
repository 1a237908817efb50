#include "EepromProgramming.h"

#include <algorithm>

#include "Fx2Protocol.h"

#include "CountedText.h"
#include "RamWrites.h"

namespace quorvel {

namespace {

EepromChunkProgress InStage(const EepromProgress& progress, EepromStage stage) {
    if (!progress) {
        return {};
    }
    return [&progress, stage](size_t done, size_t total) { progress(stage, done, total); };
}

// Loads the loader, waits for it and runs body with what it found; the device
// is closed afterwards whatever happened.
template <typename Body>
EepromOutcome WithLoader(const TKelvorBinding& lib, uint32_t device, const EepromProgress& progress,
                         Body body) {
    EepromOutcome outcome;
    if (progress) {
        progress(EepromStage::Loading, 0, 0);
    }
    LoaderInfo info;
    LoaderStep step = LoadLoader(lib, device);
    if (step.code == 0) {
        step = WaitForLoader(lib, device, kLoaderWait, info);
    }
    if (step.code == 0) {
        outcome.loader = info;
        step =
            info.addressBytes == 0 ? LoaderStep{KELVOR_ERROR_NO_EEPROM, {}} : body(info, outcome);
    }
    lib.CloseDevice(device);
    outcome.code = step.code;
    outcome.problem = step.problem;
    return outcome;
}

// The boot ROM boots from nothing but a C0 or C2 in the first byte. Blanking
// it first and writing it last means a write cut off anywhere leaves either
// what was there or a board that boots bare, never a mix of two images.
// `written` counts the image's bytes known to be in the EEPROM.
LoaderStep WriteMarkerLast(const TKelvorBinding& lib, uint32_t device,
                           std::span<const uint8_t> image, size_t& written,
                           const EepromChunkProgress& progress) {
    written = 0;
    if (image.empty()) {
        return {};
    }
    const auto stopped = [&](LoaderStep step, const std::string& after) {
        step.problem = "Writing stopped " + step.problem + ": " + Counted(written, "byte") +
                       " of " + std::to_string(image.size()) + " known written" + after;
        return step;
    };
    constexpr uint8_t kBlank[] = {0xFF};
    size_t done = 0;
    if (LoaderStep step = WriteEeprom(lib, device, 0, kBlank, done); step.code != 0) {
        return stopped(step, ".");
    }
    const bool blankMarker = image[0] == kBlank[0];
    written = blankMarker ? 1 : 0;
    LoaderStep step = WriteEeprom(lib, device, 1, image.subspan(1), done, [&](size_t n, size_t) {
        if (progress) {
            progress(written + n, image.size());
        }
    });
    written += done;
    if (step.code != 0) {
        return stopped(step, "; the first byte is FF, so the board boots bare.");
    }
    if (blankMarker) {
        return {};
    }
    if (step = WriteEeprom(lib, device, 0, image.first(1), done); step.code != 0) {
        return stopped(step, ", all but the first byte; until it is written the board boots bare.");
    }
    written = image.size();
    if (progress) {
        progress(written, image.size());
    }
    return {};
}

}  // namespace

EepromHeader FirmwareHeader(uint32_t config) {
    return EepromHeader{fx2::BARE_VENDOR_ID, fx2::BARE_PRODUCT_ID, 0, config};
}

std::string EepromReason(const EepromOutcome& outcome) {
    if (outcome.code == 0) {
        return {};
    }
    std::string line = CodeAndText(outcome.code);
    if (!outcome.problem.empty()) {
        line.append(" ").append(outcome.problem);
    }
    return line;
}

EepromOutcome WriteEepromImage(const TKelvorBinding& lib, uint32_t device, const ByteString& image,
                               const EepromProgress& progress) {
    return WithLoader(lib, device, progress, [&](const LoaderInfo& info, EepromOutcome& outcome) {
        if (image.size() > info.eepromBytes) {
            return LoaderStep{KELVOR_ERROR_EEPROM_TOO_SMALL,
                              "The image has " + Counted(image.size(), "byte") + ", the EEPROM " +
                                  Counted(info.eepromBytes, "byte") + "; nothing was written."};
        }
        LoaderStep step = WriteMarkerLast(lib, device, AsBytes(image), outcome.written,
                                          InStage(progress, EepromStage::Writing));
        if (step.code != 0) {
            return step;
        }
        outcome.bytes.assign(image.size(), '\0');
        size_t read = 0;
        step = ReadEeprom(lib, device, 0, AsWritableBytes(outcome.bytes), read,
                          InStage(progress, EepromStage::Verifying));
        if (step.code != 0) {
            step.problem = "Reading back stopped " + step.problem + "; the image is not verified.";
            return step;
        }
        const auto [wrote, got] = std::mismatch(image.begin(), image.end(), outcome.bytes.begin());
        if (wrote != image.end()) {
            const size_t at = static_cast<size_t>(wrote - image.begin());
            outcome.mismatch = at;
            return LoaderStep{KELVOR_ERROR_EEPROM_MISMATCH,
                              "First difference at EEPROM address " +
                                  Hex(static_cast<uint32_t>(at), 4) + ": wrote " +
                                  Hex(static_cast<uint8_t>(*wrote), 2) + ", read " +
                                  Hex(static_cast<uint8_t>(*got), 2) + "."};
        }
        return LoaderStep{};
    });
}

EepromOutcome ReadEepromBytes(const TKelvorBinding& lib, uint32_t device,
                              std::optional<size_t> count, const EepromProgress& progress) {
    return WithLoader(lib, device, progress, [&](const LoaderInfo& info, EepromOutcome& outcome) {
        const size_t n = count.value_or(info.eepromBytes);
        if (n > info.eepromBytes) {
            return LoaderStep{KELVOR_ERROR_INVALID_PARAMETER,
                              "The EEPROM holds " + Counted(info.eepromBytes, "byte") + "."};
        }
        outcome.bytes.assign(n, '\0');
        size_t read = 0;
        LoaderStep step = ReadEeprom(lib, device, 0, AsWritableBytes(outcome.bytes), read,
                                     InStage(progress, EepromStage::Reading));
        if (step.code != 0) {
            outcome.bytes.clear();
            step.problem = "Reading stopped " + step.problem + ".";
        }
        return step;
    });
}

EepromOutcome EraseEeprom(const TKelvorBinding& lib, uint32_t device,
                          const EepromProgress& progress) {
    return WriteEepromImage(lib, device, ByteString(kEepromHeaderBytes, '\xFF'), progress);
}

}  // namespace quorvel

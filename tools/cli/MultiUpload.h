#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardIdentity.h"
#include "FirmwareDownload.h"
#include "KelvorBinding.h"

namespace quorvel {

// How one board's upload went.
struct BoardUpload {
    uint32_t device = 0;
    std::string port;  // as it was before the upload; empty when unknown
    UploadOutcome outcome;
    // After a wait: the board as it came back; none when it did not in time.
    std::optional<BoardIdentity> returned;
    double seconds = 0;  // from the start of the run to the end of this board's part
};

// Uploads the same checked records to every device, one thread per board, each
// with the whole reset / records / release sequence of SendFirmwareImage. With
// waitSeconds every board's return is watched for at the same time. One board's
// failure leaves the others alone. Results in the order of devices.
std::vector<BoardUpload> UploadBoards(const TKelvorBinding& lib,
                                      const std::vector<uint32_t>& devices,
                                      const std::vector<FirmwareRecord>& records,
                                      const UploadOptions& options,
                                      std::optional<double> waitSeconds);

}  // namespace quorvel

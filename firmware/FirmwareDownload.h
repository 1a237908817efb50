#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "KelvorBinding.h"
#include "Utils.h"

namespace quorvel {

// One data record of an Intel HEX image, converted: where it goes and its bytes.
struct FirmwareRecord {
    uint16_t address = 0;
    ByteString data;
    bool operator==(const FirmwareRecord&) const = default;
};

// Why an image was rejected: the 1-based line of the trimmed text (0 for the
// whole file) and a short reason.
struct HexProblem {
    unsigned line = 0;
    std::string reason;
};

// A firmware file that cannot be read, with the system code that says why.
class FileError : public Error {
public:
    FileError(uint32_t code, const std::string& message) : Error(message), code_(code) {}
    uint32_t Code() const { return code_; }

private:
    uint32_t code_;
};

// The most a firmware file may hold: far above any image that fits the board
// (a full one is under 300 KB even with one byte per record).
inline constexpr size_t kMaxFirmwareFileBytes = 16u << 20;

// Reads a regular file to its end, once, denying other writers while it reads.
// Raises FileError: 2 or 5 when it cannot be opened, 222 for anything but a
// regular file (a pipe, a terminal, a device), 223 past kMaxFirmwareFileBytes.
ByteString ReadWholeFile(const std::string& fileName);

// Checks and converts an Intel HEX image, as read from its file, into its data
// records in file order. The text ends at its first zero byte, is trimmed and
// uppercased, then every line must be a well-formed record, data must lie in
// the board's RAM and the last line must be the end of file record. False, with
// records emptied and the first problem filled in, when the image is rejected.
bool ConvertHexImage(std::string_view text, std::vector<FirmwareRecord>& records,
                     HexProblem* problem = nullptr);

// "line N: reason", or the bare reason for the whole file.
std::string HexProblemText(const HexProblem& problem);

struct UploadOptions {
    // Join adjacent records into requests of up to KELVOR_MAX_TRANSFER bytes.
    bool merge = false;
    // Read the written RAM back before the release and compare it.
    bool verify = false;
    // Keep the board held after a successful start instead of closing it, for a
    // caller that goes on talking to the firmware it started; that caller closes.
    bool keepHeld = false;
};

// The first byte that read back otherwise than it was written.
struct VerifyMismatch {
    uint16_t address = 0;
    uint8_t expected = 0;
    std::optional<uint8_t> actual;  // none when the board sent fewer bytes
};

// How an upload ended: the code, and what went wrong where there is more to say.
struct UploadOutcome {
    uint32_t code = 0;
    std::optional<HexProblem> hexProblem;    // code 13
    std::string fileError;                   // the file could not be read
    std::optional<VerifyMismatch> mismatch;  // KELVOR_ERROR_VERIFY_MISMATCH
};

// One line saying why an upload failed: the HEX line and reason, the file
// error, the verify difference, or the device's code and its text. Empty on success.
std::string UploadReason(const UploadOutcome& outcome);

// Reads and checks the file, once. Code 0 with the records, 13 with the
// problem, or the file's code with its error; nothing is sent.
UploadOutcome LoadFirmwareImage(const std::string& fileName, std::vector<FirmwareRecord>& records);

// Called after each record request that the board accepted: how many were sent
// of how many there are.
using UploadProgress = std::function<void(size_t sent, size_t total)>;

// Sends checked records to a board: hold the 8051 in reset, one request per
// record (joined when merging), read back when verifying, release, close (after
// a success not when keeping the board held).
// A refused reset (170 when another program holds the board) sends nothing
// more but the close; so does any later failure, so a partial or damaged image
// never starts. 1359, with the device left open, when the library raised.
UploadOutcome SendFirmwareImage(const TKelvorBinding& lib, uint32_t device,
                                std::vector<FirmwareRecord> records,
                                const UploadOptions& options = {},
                                const UploadProgress& progress = {});

// LoadFirmwareImage, then SendFirmwareImage when the file passed.
UploadOutcome UploadFirmware(const TKelvorBinding& lib, uint32_t device,
                             const std::string& fileName, const UploadOptions& options = {},
                             const UploadProgress& progress = {});

// The window's upload: UploadFirmware without options, as a code.
uint32_t UploadFirmwareFile(const TKelvorBinding& lib, uint32_t device,
                            const std::string& fileName);

}  // namespace quorvel

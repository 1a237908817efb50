#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "FirmwareDownload.h"
#include "KelvorBinding.h"
#include "VendorSetup.h"

namespace quorvel {

// The longest --wait after an upload.
inline constexpr double kMaxWaitSeconds = 3600;

// A request typed on the command line, read and checked against the device
// library's limits before any library is loaded. Raises Error naming the field.
VendorWriteRequest ReadWriteArguments(const std::string& request, const std::string& value,
                                      const std::string& index,
                                      const std::vector<std::string>& data);
VendorReadRequest ReadReadArguments(const std::string& request, const std::string& value,
                                    const std::string& index, const std::string& count);

// "Upload Failure" on out; the code and its text, then what went wrong, on err.
int ReportUploadFailure(const UploadOutcome& outcome, const std::string& file, std::ostream& out,
                        std::ostream& err);

// The commands of quorvel-cli over the binding. Without a device the lowest
// present index is used. Results go to out; failures put the code and its text
// on err.
int ListCommand(const TKelvorBinding& lib, std::ostream& out, std::ostream& err);
// Sends records already read and checked from file.
int UploadCommand(const TKelvorBinding& lib, std::optional<uint32_t> device,
                  std::optional<double> waitSeconds, const std::string& file,
                  std::vector<FirmwareRecord> records, const UploadOptions& options,
                  std::ostream& out, std::ostream& err);
int WriteCommand(const TKelvorBinding& lib, std::optional<uint32_t> device,
                 const VendorWriteRequest& write, std::ostream& err);
int ReadCommand(const TKelvorBinding& lib, std::optional<uint32_t> device,
                const VendorReadRequest& read, std::ostream& out, std::ostream& err);

}  // namespace quorvel

#pragma once

#include <kelvor.h>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct UploadOptions;

// Exit statuses of the command-line tools.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDeviceFailure = 1;
inline constexpr int kExitUsage = 2;

// The commands of quorvel-cli over a device library's entries. Without a
// device the lowest present index is used. Results go to out; failures put the
// code and its text, or the input error's message, on err. An upload with
// options reports a verify difference's address on err too.
int ListCommand(const KelvorEntries& lib, std::ostream& out, std::ostream& err);
int UploadCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                  std::optional<double> waitSeconds, const std::string& file, std::ostream& out,
                  std::ostream& err);
int UploadCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                  std::optional<double> waitSeconds, const std::string& file, std::ostream& out,
                  std::ostream& err, const UploadOptions& options);
int WriteCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                 const std::string& request, const std::string& value, const std::string& index,
                 const std::vector<std::string>& data, std::ostream& out, std::ostream& err);
int ReadCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                const std::string& request, const std::string& value, const std::string& index,
                const std::string& count, std::ostream& out, std::ostream& err);

}  // namespace quorvel

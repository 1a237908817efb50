#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RunProgram.h"

// Images that several quorvel-cli processes race to upload to one board.
// Uploader u's image fills the first 8 KB of RAM with its own byte, in 16-byte
// records. Run, none of them writes XDATA or re-enumerates.
namespace contending {

inline constexpr int kUploaders = 4;
inline constexpr uint16_t kImageBytes = 0x2000;
inline constexpr unsigned kImageRecords = kImageBytes / 16;

std::vector<uint8_t> ImageBytes(int u);
// Writes uploader u's image as an Intel HEX file at path; returns path.
std::string WriteImage(const std::string& path, int u);

// Runs quorvel-cli once per argument list, all at once, and waits for all.
std::vector<ProgramRun> RunAtOnce(const std::vector<std::vector<std::string>>& argLists,
                                  const std::string& bus);
// The uploaders that reported success; every other one must have failed
// with 170 (the board is busy).
std::vector<int> Winners(const std::vector<ProgramRun>& runs);

}  // namespace contending
